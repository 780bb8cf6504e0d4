// The HTTPS client on WinHTTP. WinHTTP checks the server's chain and name itself; the revocation check of
// the end certificate is ours, because WinHTTP's own switch fails a request whose revocation status
// cannot be determined.
//
// WinHTTP runs in its asynchronous mode, although every call here waits for its operation to end: a
// wait can then be given up (cancel, a stalled body) by closing the request handle, which WinHTTP
// documents as the way to abort an operation in flight. Closing a handle under a synchronous call is a
// race. Each request has an Exchange that the status callback reports into.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>

#include "download/http.h"
#include "download/http_win32.h"
#include "download/proxy.h"
#include "build_config.h"
#include "window/win32_handle.h"
#include "window/win32_text.h"

namespace norveth {

namespace {

constexpr DWORD milliseconds(std::chrono::milliseconds duration) {
    return static_cast<DWORD>(duration.count());
}

// The head's time limit and the body's limits are kept by our own waits. WinHTTP's receive limits are
// set beyond them, only so that they never end a wait first: Windows takes 0 for "no limit", while Wine
// ignores 0 on a request and keeps the session's value, so neither system's meaning of 0 can be used.
constexpr std::chrono::milliseconds WINHTTP_RECEIVE_BACKSTOP = RESPONSE_TIMEOUT + BODY_STALL_LIMIT;

bool set_option(HINTERNET handle, DWORD option, DWORD value) {
    return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

// Some WinHTTPs pass a socket's time-out through as the socket error; it is WinHTTP's time-out all the same.
DWORD normalized(DWORD code) { return code == WSAETIMEDOUT ? ERROR_WINHTTP_TIMEOUT : code; }

FetchError transport(DWORD code) {
    return {FetchErrorKind::Transport, static_cast<std::uint32_t>(normalized(code))};
}

std::optional<std::string> environment_variable(const char* name) {
    const auto wide_name = widen(name);
    if (!wide_name) return std::nullopt;
    const DWORD size = GetEnvironmentVariableW(wide_name->c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name->c_str(), value.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return narrow(value);
}

bool apply_proxy_credentials(HINTERNET request, const ProxySettings& proxy) {
    if (proxy.user.empty()) return true;
    auto user = widen(proxy.user);
    auto password = widen(proxy.password);
    return user && password &&
           WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME, user->data(),
                            static_cast<DWORD>(user->size())) &&
           WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD, password->data(),
                            static_cast<DWORD>(password->size()));
}

UniqueChain build_chain(PCCERT_CONTEXT certificate, DWORD flags) {
    static constexpr char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {const_cast<LPSTR>(server_auth)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    para.dwUrlRetrievalTimeout = 10000;  // for all revocation downloads together
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &para, flags,
                                 nullptr, &chain)) {
        return UniqueChain();
    }
    return UniqueChain(chain);
}

// The server's certificate checked by the chain engine against the trusted roots and the host name, and
// its revocation status, where it can be determined. Returns 0 or the failure's error code.
//
// Trust and name are checked on a chain built without revocation, the revocation on a chain built with
// it: some chain engines report an undeterminable revocation status as a policy failure whatever the
// policy's flags say.
DWORD check_server_certificate(HINTERNET request, const std::wstring& host) {
    PCCERT_CONTEXT raw = nullptr;
    DWORD size = sizeof raw;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size)) return GetLastError();
    const UniqueCertificate certificate(raw);

    const UniqueChain chain = build_chain(certificate.get(), 0);
    if (!chain) return GetLastError();
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
        return GetLastError();
    }
    if (status.dwError != 0) return static_cast<DWORD>(status.dwError);

    const UniqueChain checked = build_chain(
        certificate.get(), CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT);
    if (!checked) return GetLastError();
    const CERT_SIMPLE_CHAIN* simple = checked.get()->rgpChain[0];
    if (simple->cElement > 0 && (simple->rgpElement[0]->TrustStatus.dwErrorStatus & CERT_TRUST_IS_REVOKED)) {
        return static_cast<DWORD>(CRYPT_E_REVOKED);
    }
    return 0;
}

std::optional<DWORD> query_number(HINTERNET request, DWORD what) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!WinHttpQueryHeaders(request, what | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &value, &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    return value;
}

// The head's size as WinHTTP holds it, status line to blank line; the limit applies whatever WinHTTP
// itself allowed. The size WinHTTP asks for holds the text's terminating NUL too, which is no part of
// the head.
bool head_too_large(HINTERNET request) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                        &bytes, WINHTTP_NO_HEADER_INDEX);
    const DWORD characters = bytes / sizeof(wchar_t);
    return characters > 0 && characters - 1 > MAX_RESPONSE_HEAD_BYTES;
}

// Content-Length as a 64-bit number: none when absent, an error when malformed.
std::variant<std::optional<std::uint64_t>, FetchError> content_length(HINTERNET request) {
    wchar_t text[32];
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text,
                             &size, WINHTTP_NO_HEADER_INDEX)) {
        if (GetLastError() == ERROR_WINHTTP_HEADER_NOT_FOUND) return std::optional<std::uint64_t>{};
        return transport(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    }
    const std::string digits = narrow(std::wstring_view(text, size / sizeof(wchar_t)));
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        return transport(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    }
    return std::optional<std::uint64_t>{value};
}

}  // namespace

// Two WinHTTP sessions when a proxy is set: one through it and one direct for the hosts NO_PROXY names,
// so that neither the system's proxy settings nor WinHTTP's own bypass rules are ever consulted. Each
// keeps its own pool of idle connections.
struct HttpClient::Session {
    UniqueInternet direct;
    UniqueInternet proxied;
    DWORD open_error = 0;
    std::optional<ProxySettings> proxy;
};

namespace {

// What the status callback tells a request's waiting thread: how the operation in flight ended. Shared
// by the request's owner and WinHTTP, which lets go of it with the handle's last callback
// (HANDLE_CLOSING); the last of the two deletes it. An operation given up on may still end after its
// waiter has gone, so its results land here and never in the waiter's memory.
//
// The waiter sleeps on `done` itself (WaitOnAddress) rather than on an event: a download ends one wait
// per TLS record, and an event costs a round trip through the kernel (under Wine, through wineserver)
// on both sides each time, which more than halved the download's speed.
struct Exchange {
    volatile LONG done = 0;  // 1 when an operation has ended and its waiter has not yet seen it
    DWORD error = 0;         // REQUEST_ERROR's code
    DWORD bytes = 0;         // DATA_AVAILABLE, READ_COMPLETE
    std::atomic<std::int64_t> sent{0};  // steady clock ticks when the request had been sent; 0: not yet
    std::atomic<int> owners{1};

    void finish(DWORD code, DWORD count) {
        error = code;
        bytes = count;
        InterlockedExchange(&done, 1);
        WakeByAddressAll(const_cast<LONG*>(&done));
    }
    void release() {
        if (owners.fetch_sub(1) == 1) delete this;
    }
};

struct ExchangeRelease {
    void operator()(Exchange* exchange) const { exchange->release(); }
};
using ExchangeRef = std::unique_ptr<Exchange, ExchangeRelease>;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* exchange = reinterpret_cast<Exchange*>(context);
    if (exchange == nullptr) return;  // the connection's handles, and the request's before it has one
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        exchange->finish(0, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        exchange->finish(0, *static_cast<const DWORD*>(info));
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        exchange->finish(0, length);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        exchange->finish(static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        exchange->sent.store(std::chrono::steady_clock::now().time_since_epoch().count());
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        exchange->release();
        break;
    default:
        break;
    }
}

constexpr DWORD CALLBACK_STATUSES =
    WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SEND_REQUEST;

// How often a waiting call asks its cancel check: well within the time a cancelled window waits for
// its install run to end, and costing nothing while data flows (the wait then ends at once).
constexpr std::chrono::milliseconds CANCEL_POLL{50};

enum class Waited : std::uint8_t { Done, Cancelled, Deadline, Failed };

// Waits for the operation in flight on `exchange` to end, or until `deadline` passes or `cancelled`
// says so. With `head`, the deadline is RESPONSE_TIMEOUT after the request was sent, whichever call is
// waiting then: Wine reads the response head inside the send operation, Windows in the receive one.
// Only Done means the operation has ended.
Waited wait(Exchange& exchange, std::optional<std::chrono::steady_clock::time_point> deadline,
            const CancelCheck& cancelled, bool head = false) {
    for (;;) {
        DWORD slice = cancelled ? milliseconds(CANCEL_POLL) : INFINITE;
        if (head) {
            if (const std::int64_t sent = exchange.sent.load(); sent != 0) {
                using Clock = std::chrono::steady_clock;
                deadline = Clock::time_point(Clock::duration(sent)) + RESPONSE_TIMEOUT;
            } else {
                slice = milliseconds(CANCEL_POLL);
            }
        }
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Waited::Deadline;
            slice = std::min(slice, milliseconds(left));
        }
        if (InterlockedExchange(&exchange.done, 0) == 1) return Waited::Done;
        LONG pending = 0;
        // Returns on a wake, at the end of the slice, or for no reason at all: the loop looks again.
        if (!WaitOnAddress(&exchange.done, &pending, sizeof pending, slice) && GetLastError() != ERROR_TIMEOUT) {
            return Waited::Failed;
        }
        if (InterlockedExchange(&exchange.done, 0) == 1) return Waited::Done;
        if (cancelled && cancelled()) return Waited::Cancelled;
    }
}

}  // namespace

// Members go in reverse order: the request is closed before the connection, and the exchange is let go
// last (WinHTTP holds it until the request's HANDLE_CLOSING).
struct Response::Handles {
    ExchangeRef exchange;
    UniqueInternet connection;
    UniqueInternet request;
};

namespace {

// 0, or why the session cannot keep the program's limits; such a session is never used.
DWORD apply_settings(HINTERNET session, const SessionCalls& calls) {
    const auto set = [&](DWORD option, DWORD value) {
        return calls.set_option(session, option, &value, sizeof value) != FALSE;
    };
    // No limit on name resolution or on sending; receiving is limited by our own waits.
    if (!calls.set_timeouts(session, 0, static_cast<int>(milliseconds(CONNECT_TIMEOUT)), 0,
                            static_cast<int>(milliseconds(WINHTTP_RECEIVE_BACKSTOP)))) {
        return GetLastError();
    }
    // WinHTTPs that do not know TLS 1.3 (older Windows 10 builds) refuse the pair as a whole, and the
    // session would keep defaults that still allow TLS 1.0 and 1.1: TLS 1.2 alone, then, or nothing.
    if (!set(WINHTTP_OPTION_SECURE_PROTOCOLS,
             WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
        !set(WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
        return GetLastError();
    }
    if (!set(WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
        !set(WINHTTP_OPTION_MAX_CONNS_PER_SERVER, 3)) {
        return GetLastError();
    }
    return 0;
}

UniqueInternet open_session(const std::optional<ProxySettings>& proxy, const SessionCalls& calls, DWORD& error) {
    const auto agent = widen(USER_AGENT);
    std::optional<std::wstring> server;
    if (proxy) server = widen(proxy->host + ":" + std::to_string(proxy->port));
    UniqueInternet session(WinHttpOpen(agent->c_str(),
                                       server ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       server ? server->c_str() : WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    // Every connection and request made from the session reports to the same callback.
    if (session && WinHttpSetStatusCallback(session.get(), on_status, CALLBACK_STATUSES, 0) ==
                       WINHTTP_INVALID_STATUS_CALLBACK) {
        error = GetLastError();
    } else {
        error = session ? apply_settings(session.get(), calls) : GetLastError();
    }
    if (error != 0) session.reset();
    return session;
}

}  // namespace

HttpClient make_http_client() { return make_http_client(SessionCalls{}); }

HttpClient make_http_client(const SessionCalls& calls) {
    auto session = std::make_shared<HttpClient::Session>();
    session->proxy = proxy_from_environment(environment_variable);
    session->direct = open_session(std::nullopt, calls, session->open_error);
    if (session->open_error == 0 && session->proxy) {
        session->proxied = open_session(session->proxy, calls, session->open_error);
    }
    return HttpClient(std::move(session));
}

std::variant<Response, FetchError> http_get(const HttpClient& client, std::string_view url,
                                            std::optional<std::chrono::milliseconds> body_time_limit,
                                            CancelCheck cancelled) {
    const HttpClient::Session& session = client.session();
    if (session.open_error != 0) return transport(session.open_error);

    auto wide_url = widen(url);
    if (!wide_url) return transport(ERROR_WINHTTP_INVALID_URL);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url->c_str(), static_cast<DWORD>(wide_url->size()), 0, &parts)) {
        return transport(GetLastError());
    }
    // Nothing but https leaves the program, not even a first connection.
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) return transport(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    const bool proxied = session.proxy && !bypasses_proxy(session.proxy->no_proxy, narrow(host));
    auto handles = std::make_unique<Response::Handles>();
    handles->exchange.reset(new Exchange);
    Exchange& exchange = *handles->exchange;
    handles->connection.reset(WinHttpConnect(proxied ? session.proxied.get() : session.direct.get(),
                                             host.c_str(), parts.nPort, 0));
    if (!handles->connection) return transport(GetLastError());
    const wchar_t* accept[] = {L"*/*", nullptr};
    handles->request.reset(WinHttpOpenRequest(handles->connection.get(), L"GET", target.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, accept, WINHTTP_FLAG_SECURE));
    if (!handles->request) return transport(GetLastError());
    const HINTERNET request = handles->request.get();
    // From here WinHTTP holds the exchange too, until the request's HANDLE_CLOSING.
    auto context = reinterpret_cast<DWORD_PTR>(&exchange);
    exchange.owners.fetch_add(1);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
        exchange.owners.fetch_sub(1);
        return transport(GetLastError());
    }

    if (!set_option(request, WINHTTP_OPTION_DISABLE_FEATURE,
                    WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS) ||
        !set_option(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, milliseconds(WINHTTP_RECEIVE_BACKSTOP)) ||
        !set_option(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, milliseconds(WINHTTP_RECEIVE_BACKSTOP)) ||
        (proxied && !apply_proxy_credentials(request, *session.proxy))) {
        return transport(GetLastError());
    }
    // Not every WinHTTP knows this option; the head's size is checked below in any case.
    set_option(request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, MAX_RESPONSE_HEAD_BYTES);

    // Waits for the operation just started; a request given up on is closed, which aborts it.
    const auto finished = [&]() -> DWORD {
        switch (wait(exchange, std::nullopt, cancelled, true)) {
        case Waited::Done: return exchange.error;
        case Waited::Cancelled: handles->request.reset(); return ERROR_WINHTTP_OPERATION_CANCELLED;
        case Waited::Deadline: handles->request.reset(); return ERROR_WINHTTP_TIMEOUT;
        case Waited::Failed: break;
        }
        const DWORD error = GetLastError();
        handles->request.reset();
        return error;
    };
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context)) {
        return transport(GetLastError());
    }
    if (const DWORD error = finished(); error != 0) return transport(error);
    if (const DWORD error = check_server_certificate(request, host); error != 0) return transport(error);
    if (!WinHttpReceiveResponse(request, nullptr)) return transport(GetLastError());
    if (const DWORD error = finished(); error != 0) return transport(error);
    if (head_too_large(request)) return transport(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);

    const auto status = query_number(request, WINHTTP_QUERY_STATUS_CODE);
    if (!status) return transport(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    if (*status != 200) return FetchError{FetchErrorKind::HttpStatus, *status};
    auto length = content_length(request);
    if (auto* error = std::get_if<FetchError>(&length)) return *error;

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (body_time_limit) deadline = std::chrono::steady_clock::now() + *body_time_limit;
    return Response(std::move(handles), std::get<0>(length), deadline, std::move(cancelled));
}

Response::Response(std::unique_ptr<Handles> handles, std::optional<std::uint64_t> content_length,
                   std::optional<std::chrono::steady_clock::time_point> body_deadline, CancelCheck cancelled)
    : handles_(std::move(handles)),
      content_length_(content_length),
      body_deadline_(body_deadline),
      last_byte_(std::chrono::steady_clock::now()),
      cancelled_(std::move(cancelled)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

ReadResult Response::read(std::span<std::byte> buffer) {
    const HINTERNET request = handles_->request.get();
    if (request == nullptr) return {ReadStatus::Transport, 0, ERROR_WINHTTP_INCORRECT_HANDLE_STATE};
    Exchange& exchange = *handles_->exchange;
    // Any result but Data ends the response: an operation may still be in flight, and closing the
    // request aborts it.
    const auto ended = [this](ReadResult result) {
        handles_->request.reset();
        return result;
    };
    const auto failed = [&](DWORD code) {
        return ended({ReadStatus::Transport, 0, static_cast<std::uint32_t>(normalized(code))});
    };

    // The stall limit counts from the last byte; the body's limit, when set, is one deadline for all of it.
    const auto stall_deadline = last_byte_ + BODY_STALL_LIMIT;
    const bool body_deadline_first = body_deadline_ && *body_deadline_ <= stall_deadline;
    if (!querying_ && !WinHttpQueryDataAvailable(request, nullptr)) return failed(GetLastError());
    querying_ = false;
    switch (wait(exchange, body_deadline_first ? *body_deadline_ : stall_deadline, cancelled_)) {
    case Waited::Done: break;
    case Waited::Cancelled: return ended({ReadStatus::Cancelled});
    case Waited::Deadline: return ended({body_deadline_first ? ReadStatus::TimedOut : ReadStatus::Stalled});
    case Waited::Failed: return failed(GetLastError());
    }
    if (exchange.error != 0) return failed(exchange.error);

    DWORD got = 0;
    if (const DWORD available = exchange.bytes; available > 0) {
        // These bytes are in WinHTTP's hands already, so the read ends without the network. It writes
        // into the caller's buffer, so it is never given up on.
        const auto want = static_cast<DWORD>(std::min<std::size_t>({available, buffer.size(), 0x7fffffff}));
        if (!WinHttpReadData(request, buffer.data(), want, nullptr)) return failed(GetLastError());
        if (wait(exchange, std::nullopt, {}) != Waited::Done) return failed(GetLastError());
        if (exchange.error != 0) return failed(exchange.error);
        got = exchange.bytes;
    }
    if (body_deadline_ && std::chrono::steady_clock::now() > *body_deadline_) return ended({ReadStatus::TimedOut});
    if (got == 0) {
        // A connection closed before the announced length is a lost connection, not an end.
        if (content_length_ && delivered_ < *content_length_) {
            return ended({ReadStatus::Transport, 0, ERROR_WINHTTP_CONNECTION_ERROR});
        }
        return ended({ReadStatus::End});
    }
    last_byte_ = std::chrono::steady_clock::now();
    delivered_ += got;
    if (byte_limit_ && delivered_ > *byte_limit_) return ended({ReadStatus::TooLong});
    // The next bytes are asked for at once, so that WinHTTP receives them while the caller stores these
    // rather than after; the next read waits for the answer.
    querying_ = WinHttpQueryDataAvailable(request, nullptr) != FALSE;
    return {ReadStatus::Data, got};
}

std::variant<std::string, ReadResult> read_whole_body(Response& response, std::uint64_t limit) {
    response.set_byte_limit(limit);
    std::string body;
    std::byte chunk[16384];
    for (;;) {
        const ReadResult result = response.read(chunk);
        if (result.status == ReadStatus::End) return body;
        if (result.status != ReadStatus::Data) return result;
        body.append(reinterpret_cast<const char*>(chunk), result.bytes);
    }
}

std::string_view transport_error_name(std::uint32_t code) {
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "timed out";
    case ERROR_WINHTTP_INVALID_URL: return "invalid URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "not https";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "name not resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "cannot connect";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection lost";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
    case ERROR_WINHTTP_SECURE_FAILURE: return "certificate rejected";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "TLS failure";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "response head too large";
    case static_cast<std::uint32_t>(CERT_E_UNTRUSTEDROOT): return "untrusted root";
    case static_cast<std::uint32_t>(CERT_E_CN_NO_MATCH): return "certificate for another host";
    case static_cast<std::uint32_t>(CRYPT_E_REVOKED): return "certificate revoked";
    case static_cast<std::uint32_t>(CERT_E_EXPIRED): return "certificate expired";
    default: return {};
    }
}

}  // namespace norveth
