// The HTTPS client against the real local release server under Wine: statuses, limits, certificates,
// proxies and what goes on the wire.
#include "download/http.h"
#include "download/http_win32.h"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include "test_servers.h"

namespace norveth {

namespace {

class Http : public ServerTest {
protected:
    // Every request path the release server has recorded so far.
    std::vector<std::string> recorded_paths() {
        const auto log = nlohmann::json::parse(get_body(servers.url("/~requests")), nullptr, false);
        std::vector<std::string> paths;
        if (log.is_array()) {
            for (const auto& entry : log) paths.push_back(entry.value("path", ""));
        }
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

// Other tests use the same server at the same time: the request is told apart by its path.
TEST_F(Http, OnlyHttpsLeavesTheProgram) {
    const auto error = fetch_error(http_get(client, "http://localhost:" + std::to_string(servers.trusted) + "/plain-http"));
    EXPECT_EQ(error.kind, FetchErrorKind::Transport);
    EXPECT_EQ(error.detail, static_cast<std::uint32_t>(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    EXPECT_EQ(fetch_error(http_get(client, "not a url")).kind, FetchErrorKind::Transport);
    for (const auto& path : recorded_paths()) EXPECT_NE(path, "/plain-http") << "a plain request was sent";
}

TEST_F(Http, CertificatesAreCheckedByWindows) {
    servers.serve("/cert.txt", "trusted");
    EXPECT_EQ(get_body(servers.url("/cert.txt")), "trusted");
    for (int port : {servers.wrong_host, servers.unknown_ca}) {
        const auto error = fetch_error(http_get(client, servers.url("/cert.txt", port)));
        EXPECT_EQ(error.kind, FetchErrorKind::Transport) << port;
    }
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

TEST_F(Http, ResponseHeadIsLimitedTo64KiB) {
    servers.serve("/head.txt", "head");
    EXPECT_EQ(get_body(servers.url("/~big-head=60000/head.txt")), "head");
    EXPECT_EQ(fetch_error(http_get(client, servers.url("/~big-head=70000/head.txt"))).kind,
              FetchErrorKind::Transport);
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

// make_http_client reads the proxy variables once, so each case makes its own client.
TEST_F(Http, ProxyFromTheEnvironmentAndNoProxy) {
    servers.serve("/proxied.txt", "via proxy");
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(servers.proxy);

    SetEnvironmentVariableW(L"HTTPS_PROXY", std::wstring(proxy_url.begin(), proxy_url.end()).c_str());
    const HttpClient proxied = make_http_client();
    SetEnvironmentVariableW(L"NO_PROXY", L"example.com,localhost");
    const HttpClient bypassing = make_http_client();
    SetEnvironmentVariableW(L"HTTPS_PROXY", nullptr);
    SetEnvironmentVariableW(L"NO_PROXY", nullptr);

    const auto fetch = [&](const HttpClient& with) {
        auto got = http_get(with, servers.url("/proxied.txt"));
        if (auto* e = std::get_if<FetchError>(&got)) return "failed " + std::to_string(e->detail);
        auto body = read_whole_body(std::get<Response>(got), 1000);
        return std::holds_alternative<std::string>(body) ? std::get<std::string>(body) : "read failed";
    };
    const std::size_t before = servers.proxied_requests();
    EXPECT_EQ(fetch(proxied), "via proxy");
    EXPECT_EQ(servers.proxied_requests(), before + 1);
    EXPECT_EQ(fetch(bypassing), "via proxy");
    EXPECT_EQ(servers.proxied_requests(), before + 1);
}

}  // namespace

}  // namespace norveth
