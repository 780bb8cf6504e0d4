// The HTTPS client against the real local release server under Wine: statuses, limits, certificates,
// proxies and what goes on the wire.
#include "download/http.h"
#include "download/http_win32.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

#include "test_servers.h"
#include "window/win32_handle.h"
#include "window/win32_text.h"

namespace norveth {

namespace {

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

class Http : public ServerTest {
protected:
    // Every request the release server has recorded so far on `listener` ("trusted", "plain", ...).
    std::vector<nlohmann::json> recorded(const std::string& listener) {
        const auto log = nlohmann::json::parse(get_body(servers.url("/~requests")), nullptr, false);
        std::vector<nlohmann::json> requests;
        if (log.is_array()) {
            for (const auto& entry : log) {
                if (entry.value("port", "") == listener) requests.push_back(entry);
            }
        }
        return requests;
    }
    std::vector<std::string> recorded_paths() {
        std::vector<std::string> paths;
        for (const auto& entry : recorded("trusted")) paths.push_back(entry.value("path", ""));
        return paths;
    }
};

TEST_F(Http, OnlyStatus200Succeeds) {
    servers.serve("/status.txt", "hello");
    for (int status : {204, 206, 301, 302, 304, 307, 404, 500, 503}) {
        const auto error = fetch_error(http_get(client, servers.url("/~status=" + std::to_string(status) + "/status.txt")));
        EXPECT_EQ(error.kind, FetchErrorKind::HttpStatus) << status;
        EXPECT_EQ(error.detail, static_cast<std::uint32_t>(status));
    }
    EXPECT_EQ(get_body(servers.url("/~status=200/status.txt")), "hello");
}

TEST_F(Http, RedirectsAreNeverFollowed) {
    servers.serve("/target.txt", "target");
    for (const char* redirect : {"301", "302", "307", "308"}) {
        const auto error = fetch_error(http_get(client, servers.url(std::string("/~redirect=") + redirect + "/target.txt")));
        EXPECT_EQ(error.kind, FetchErrorKind::HttpStatus);
        EXPECT_EQ(error.detail, static_cast<std::uint32_t>(std::stoi(redirect)));
    }
    for (const auto& path : recorded_paths()) EXPECT_NE(path, "/target.txt") << "the Location was requested";
}

// The plain listener speaks plain HTTP and records every connection made to it, whatever is sent; no
// test ever connects to it on purpose, so any record at all is a connection that should not have been.
TEST_F(Http, OnlyHttpsLeavesTheProgram) {
    const auto error = fetch_error(http_get(client, "http://localhost:" + std::to_string(servers.plain) + "/plain-http"));
    EXPECT_EQ(error.kind, FetchErrorKind::Transport);
    EXPECT_EQ(error.detail, static_cast<std::uint32_t>(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    EXPECT_EQ(fetch_error(http_get(client, "not a url")).kind, FetchErrorKind::Transport);
    EXPECT_EQ(recorded("plain").size(), 0u) << "a connection reached the plain listener";
}

// Windows' WinHTTP reports a rejected server certificate after the handshake (12175); Wine's TLS layer
// rejects it during the handshake (12157, measured for both a wrong host and an unknown CA). Our own
// chain check behind it would answer with the chain's own codes (CERT_E_CN_NO_MATCH, CERT_E_UNTRUSTEDROOT):
// the code tells which layer refused.
TEST_F(Http, CertificatesAreCheckedByWindows) {
    servers.serve("/cert.txt", "trusted");
    EXPECT_EQ(get_body(servers.url("/cert.txt")), "trusted");
    const std::uint32_t rejected = under_wine() ? ERROR_WINHTTP_SECURE_CHANNEL_ERROR : ERROR_WINHTTP_SECURE_FAILURE;
    for (int port : {servers.wrong_host, servers.unknown_ca}) {
        const auto error = fetch_error(http_get(client, servers.url("/cert.txt", port)));
        EXPECT_EQ(error.kind, FetchErrorKind::Transport) << port;
        EXPECT_EQ(error.detail, rejected) << port;
    }
}

// Wine 8's cryptnet keeps each certificate's revocation status in a file named by its serial number, and
// stores a revoked one as good (it writes the status before setting it): from the second check on, a
// prefix takes the revoked certificate for a good one. Under Wine the stored status goes first.
void forget_wine_revocation_status(const std::string& pem_path) {
    const std::string pem = read_file(pem_path);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
        return;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr)) {
        return;
    }
    const UniqueCertificate certificate(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size));
    PWSTR local_low = nullptr;
    if (!certificate || FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppDataLow, 0, nullptr, &local_low))) return;
    std::wstring path = std::wstring(local_low) + L"\\Microsoft\\CryptnetUrlCache\\Content\\";
    CoTaskMemFree(local_low);
    const CRYPT_INTEGER_BLOB& serial = certificate.get()->pCertInfo->SerialNumber;
    for (DWORD i = 0; i < serial.cbData; ++i) {
        wchar_t digits[3];
        swprintf(digits, 3, L"%02x", serial.pbData[i]);
        path += digits;
    }
    DeleteFileW(path.c_str());
}

// The end certificate's revocation is checked against the CRL its certificate names, which the test CA
// publishes on the crl listener; a CRL that cannot be fetched leaves the status unknown, which does not
// fail the request.
TEST_F(Http, RevokedCertificateFailsAndAnUnknownStatusDoesNot) {
    servers.serve("/revocation.txt", "not revoked");
    if (under_wine()) forget_wine_revocation_status(host_path(NORVETH_KEYS_DIR "/revoked-server.crt"));
    const auto error = fetch_error(http_get(client, servers.url("/revocation.txt", servers.revoked)));
    EXPECT_EQ(error.kind, FetchErrorKind::Transport);
    EXPECT_EQ(error.detail, static_cast<std::uint32_t>(CRYPT_E_REVOKED));
    EXPECT_EQ(get_body(servers.url("/revocation.txt", servers.unreachable_crl)), "not revoked");
}

// A WinHTTP that refuses some settings, in front of the real one: what it refuses, and what it was asked.
struct RefusingWinHttp {
    static inline DWORD refused_protocols = 0;  // a protocol set refused; ~0u: every protocol set
    static inline bool refuse_timeouts = false;
    static inline std::vector<DWORD> protocols_asked;

    static BOOL WINAPI set_option(HINTERNET handle, DWORD option, LPVOID value, DWORD size) {
        if (option == WINHTTP_OPTION_SECURE_PROTOCOLS) {
            const DWORD protocols = *static_cast<DWORD*>(value);
            protocols_asked.push_back(protocols);
            if (refused_protocols == ~0u || protocols == refused_protocols) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
        }
        return WinHttpSetOption(handle, option, value, size);
    }
    static BOOL WINAPI set_timeouts(HINTERNET handle, int resolve, int connect, int send, int receive) {
        if (refuse_timeouts) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return WinHttpSetTimeouts(handle, resolve, connect, send, receive);
    }
};

// TLS 1.0 and 1.1 are never left on: a WinHTTP without TLS 1.3 gets TLS 1.2 alone, and a client whose
// protocols or time limits could not be set makes no request at all.
TEST_F(Http, SettingsTheSessionRefusesAreNeverLeftAtTheirDefaults) {
    constexpr DWORD tls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    constexpr DWORD both = tls12 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    struct Case {
        const char* name;
        DWORD refused_protocols;
        bool refuse_timeouts;
        std::vector<DWORD> asked;
        bool requests;
    };
    const Case cases[] = {
        {"everything accepted", 0, false, {both}, true},
        {"no TLS 1.3", both, false, {both, tls12}, true},
        {"no protocol setting at all", ~0u, false, {both, tls12}, false},
        {"no time limits", 0, true, {}, false},
    };
    servers.serve("/settings.txt", "set");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefusingWinHttp::refused_protocols = c.refused_protocols;
        RefusingWinHttp::refuse_timeouts = c.refuse_timeouts;
        RefusingWinHttp::protocols_asked.clear();
        const HttpClient refusing = make_http_client({RefusingWinHttp::set_option, RefusingWinHttp::set_timeouts});
        EXPECT_EQ(RefusingWinHttp::protocols_asked, c.asked);

        const std::string path = std::string("/~/settings.txt?") + std::to_string(&c - cases);
        auto got = http_get(refusing, servers.url(path));
        if (c.requests) {
            EXPECT_TRUE(std::holds_alternative<Response>(got));
            continue;
        }
        const auto error = fetch_error(std::move(got));
        EXPECT_EQ(error.kind, FetchErrorKind::Transport);
        EXPECT_EQ(error.detail, static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
        for (const auto& recorded : recorded_paths()) EXPECT_NE(recorded, path) << "the request was sent";
    }
}

TEST_F(Http, BodyLimitAllowsExactlyTheLimit) {
    EXPECT_EQ(get_body(servers.url("/~size=65536/a"), 65536).size(), 65536u);
    EXPECT_EQ(get_body(servers.url("/~size=65537/a"), 65536), "read error 2");  // TooLong
    EXPECT_EQ(get_body(servers.url("/~size=65537,chunked/a"), 65536), "read error 2");
    EXPECT_EQ(get_body(servers.url("/~size=65536,no-length/a"), 65536).size(), 65536u);
}

TEST_F(Http, EmptyBodyIsASuccess) {
    servers.serve("/empty.txt", "");
    auto got = http_get(client, servers.url("/empty.txt"));
    ASSERT_TRUE(std::holds_alternative<Response>(got));
    EXPECT_EQ(std::get<Response>(got).content_length(), 0u);
    EXPECT_EQ(get_body(servers.url("/empty.txt")), "");
}

TEST_F(Http, AnnouncedLengthAndCutConnections) {
    auto announced = http_get(client, servers.url("/~size=1000/a"));
    ASSERT_TRUE(std::holds_alternative<Response>(announced));
    EXPECT_EQ(std::get<Response>(announced).content_length(), 1000u);

    auto chunked = http_get(client, servers.url("/~size=1000,chunked/a"));
    ASSERT_TRUE(std::holds_alternative<Response>(chunked));
    EXPECT_FALSE(std::get<Response>(chunked).content_length());

    servers.serve("/a.exe", "MZ");
    auto big = http_get(client, servers.url("/~length=536870913/a.exe"));
    ASSERT_TRUE(std::holds_alternative<Response>(big));
    EXPECT_EQ(std::get<Response>(big).content_length(), 536870913u);

    EXPECT_EQ(get_body(servers.url("/~size=100000,cut=5000/a")), "read error 4");  // Transport
}

// The head, status line to blank line, may be 64 KiB exactly.
TEST_F(Http, ResponseHeadIsLimitedTo64KiB) {
    servers.serve("/head.txt", "head");
    EXPECT_EQ(get_body(servers.url("/~big-head=65536/head.txt")), "head");
    const auto error = fetch_error(http_get(client, servers.url("/~big-head=65537/head.txt")));
    EXPECT_EQ(error.kind, FetchErrorKind::Transport);
    EXPECT_EQ(error.detail, static_cast<std::uint32_t>(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW));
}

TEST_F(Http, RequestCarriesOnlyTheFixedHeaders) {
    const std::string head = get_body(servers.url("/~echo/x"));
    EXPECT_NE(head.find("GET /~echo/x HTTP/1.1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: NorvethSetup/0.1.0\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept: */*\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nHost: localhost:" + std::to_string(servers.trusted) + "\r\n"), std::string::npos) << head;

    // Nothing else but the connection's own header: no compression, cookies, caching or conditions.
    std::size_t line_start = head.find("\r\n") + 2;
    while (line_start < head.size()) {
        const auto line_end = head.find("\r\n", line_start);
        if (line_end == std::string::npos || line_end == line_start) break;
        const std::string name = head.substr(line_start, head.find(':', line_start) - line_start);
        EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept" || name == "Connection")
            << "unexpected header " << name;
        line_start = line_end + 2;
    }
}

// make_http_client reads the proxy variables once, so each case makes its own client. The request
// reached the release server through the tunnel when the server recorded its path.
//
// Wine 8's WinHTTP sends its CONNECT with the request's own headers only, never Proxy-Authorization,
// and takes whatever the proxy answers for a tunnel, a 407 too: a proxy that asks for credentials can
// be shown only to refuse a client that has none, and only on Windows to let one in that has them.
TEST_F(Http, ProxyFromTheEnvironmentAndNoProxy) {
    servers.serve("/proxied.txt", "via proxy");
    const auto proxy = [](int port, const std::string& credentials = "") {
        return "http://" + credentials + "127.0.0.1:" + std::to_string(port);
    };
    struct Case {
        const char* name;
        std::string https_proxy;
        const char* no_proxy;
        const char* listener;    // the proxy listener that must have seen the CONNECT, if any
        bool sends_credentials;  // with Proxy-Authorization
        bool tunnelled;
        bool wine_shows;
    };
    const Case cases[] = {
        {"open proxy", proxy(servers.proxy), nullptr, "proxy", false, true, true},
        {"bypassed by NO_PROXY", proxy(servers.proxy), "example.com,localhost", nullptr, false, true, true},
        {"proxy asking for credentials, none given", proxy(servers.proxy_auth), nullptr, "proxy_auth", false,
         false, true},
        {"proxy asking for credentials, given", proxy(servers.proxy_auth, "norveth:open%20sesame%3A1@"), nullptr,
         "proxy_auth", true, true, false},
        {"proxy asking for credentials, wrong ones", proxy(servers.proxy_auth, "norveth:guess@"), nullptr,
         "proxy_auth", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.wine_shows && under_wine()) {
            RecordProperty(c.name, "not visible under Wine");
            continue;
        }
        SetEnvironmentVariableW(L"HTTPS_PROXY", widen(c.https_proxy)->c_str());
        SetEnvironmentVariableW(L"NO_PROXY", c.no_proxy ? widen(c.no_proxy)->c_str() : nullptr);
        const HttpClient with = make_http_client();
        SetEnvironmentVariableW(L"HTTPS_PROXY", nullptr);
        SetEnvironmentVariableW(L"NO_PROXY", nullptr);

        const std::size_t before = servers.proxy_requests().size();
        const std::string path = "/proxied.txt?" + std::to_string(&c - cases);
        auto got = http_get(with, servers.url(path));
        std::string outcome;
        if (auto* e = std::get_if<FetchError>(&got)) {
            outcome = "failed " + std::to_string(static_cast<int>(e->kind)) + " " + std::to_string(e->detail);
        } else {
            auto body = read_whole_body(std::get<Response>(got), 1000);
            outcome = std::holds_alternative<std::string>(body) ? std::get<std::string>(body) : "read failed";
        }
        const auto paths = recorded_paths();
        const bool arrived = std::find(paths.begin(), paths.end(), path) != paths.end();
        EXPECT_EQ(arrived, c.tunnelled) << "arrived at the server";
        EXPECT_EQ(outcome == "via proxy", c.tunnelled) << outcome;

        const auto requests = servers.proxy_requests();
        std::vector<nlohmann::json> seen(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end());
        if (c.listener == nullptr) {
            EXPECT_TRUE(seen.empty()) << "the proxy was asked";
            continue;
        }
        ASSERT_FALSE(seen.empty()) << "the proxy was not asked";
        bool credentials = false;
        for (const auto& request : seen) {
            EXPECT_EQ(request.value("port", ""), c.listener);
            EXPECT_EQ(request.value("method", ""), "CONNECT");
            for (const auto& header : request["headers"]) credentials |= header[0] == "Proxy-Authorization";
        }
        EXPECT_EQ(credentials, c.sends_credentials);
    }
}

}  // namespace

}  // namespace norveth
