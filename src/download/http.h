// The one HTTPS client of the program: fixed settings, GET only, status 200 only, bodies read through a
// reader with an optional byte limit and an optional time limit over the whole body.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace norveth {

inline constexpr std::chrono::seconds CONNECT_TIMEOUT{30};
inline constexpr std::chrono::seconds RESPONSE_TIMEOUT{30};
inline constexpr std::uint32_t MAX_RESPONSE_HEAD_BYTES = 65536;
// A body read that receives not a single byte for this long fails, whether or not the body has a time
// limit of its own: a server that stops sending must not hold a caller for ever.
inline constexpr std::chrono::seconds BODY_STALL_LIMIT{30};

enum class FetchErrorKind : std::uint8_t {
    Transport,   // the request failed before or while it was made
    HttpStatus,  // a whole response head arrived with a status other than 200
};

struct FetchError {
    FetchErrorKind kind;
    std::uint32_t detail;  // Transport: the system's error code; HttpStatus: the status
};

// Asked while a request waits; true gives it up. Called on the requesting thread only.
using CancelCheck = std::function<bool()>;

// A handle on the shared client: copies share one session and its pool of idle connections, and may be
// used from several threads at once. The client lives until its last handle is released.
class HttpClient {
public:
    struct Session;
    explicit HttpClient(std::shared_ptr<const Session> session) : session_(std::move(session)) {}
    [[nodiscard]] const Session& session() const { return *session_; }

private:
    std::shared_ptr<const Session> session_;
};

// The client with the program's settings; proxy variables are read from the environment here, once.
[[nodiscard]] HttpClient make_http_client();

enum class ReadStatus : std::uint8_t {
    Data,       // `bytes` bytes were delivered
    End,        // the body is complete
    TooLong,    // the body is longer than the reader's byte limit
    TimedOut,   // the body's time limit passed
    Transport,  // the connection was lost or the framing was malformed; `code` tells which
    Stalled,    // no byte arrived for BODY_STALL_LIMIT
    Cancelled,  // the request's cancel check said so while the read waited
};

struct ReadResult {
    ReadStatus status;
    std::size_t bytes = 0;
    std::uint32_t code = 0;
};

// A response with status 200 whose body has not been read yet. Move-only; closing it drops the rest of
// the body.
class Response {
public:
    struct Handles;
    Response(std::unique_ptr<Handles> handles, std::optional<std::uint64_t> content_length,
             std::optional<std::chrono::steady_clock::time_point> body_deadline, CancelCheck cancelled);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    // The Content-Length the server announced, if any.
    [[nodiscard]] std::optional<std::uint64_t> content_length() const { return content_length_; }

    // Limits the body to `limit` bytes: a read that would deliver byte limit + 1 fails with TooLong.
    void set_byte_limit(std::uint64_t limit) { byte_limit_ = limit; }

    // Delivers the next bytes of the body as they arrive, at most buffer.size(). Blocks until some bytes
    // arrive, the body ends, the time limit or the stall limit passes, or the cancel check says so.
    // After any result but Data the response is spent.
    [[nodiscard]] ReadResult read(std::span<std::byte> buffer);

private:
    std::unique_ptr<Handles> handles_;
    std::optional<std::uint64_t> content_length_;
    std::optional<std::chrono::steady_clock::time_point> body_deadline_;
    std::chrono::steady_clock::time_point last_byte_;  // or the head's arrival: the stall limit's start
    CancelCheck cancelled_;
    std::optional<std::uint64_t> byte_limit_;
    std::uint64_t delivered_ = 0;
    bool querying_ = false;  // a query for the next bytes is in flight
};

// GETs `url` with the client's settings. A body time limit, when given, bounds the whole body from the
// arrival of the response head. `cancelled`, when given, is asked about every 50 ms while the request
// or a body read waits, and true ends the wait at once: http_get fails with Transport and
// ERROR_WINHTTP_OPERATION_CANCELLED, a read with Cancelled. Never retries, never follows a redirect.
[[nodiscard]] std::variant<Response, FetchError> http_get(
    const HttpClient& client, std::string_view url,
    std::optional<std::chrono::milliseconds> body_time_limit = std::nullopt, CancelCheck cancelled = {});

// The whole body, at most `limit` bytes, read through the response's reader.
[[nodiscard]] std::variant<std::string, ReadResult> read_whole_body(Response& response, std::uint64_t limit);

// A short name for a transport error code the client reports ("timed out", "untrusted root"); empty
// for codes without one.
[[nodiscard]] std::string_view transport_error_name(std::uint32_t code);

}  // namespace norveth
