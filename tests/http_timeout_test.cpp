// The HTTPS client's time limits against a stalling and a trickling server. Each case waits 30 s or more.
#include <windows.h>
#include <winhttp.h>

#include "test_servers.h"

namespace norveth {

namespace {

using HttpTimeouts = ServerTest;

TEST_F(HttpTimeouts, ResponseHeadMustArriveInTime) {
    servers.serve("/late.txt", "late");
    const auto error = fetch_error(http_get(client, servers.url("/~head-delay=40/late.txt")));
    EXPECT_EQ(error.kind, FetchErrorKind::Transport);
    EXPECT_EQ(error.detail, static_cast<std::uint32_t>(ERROR_WINHTTP_TIMEOUT));
}

// One byte every 3 s never trips a per-packet limit; the body's limit is one deadline for all of it.
TEST_F(HttpTimeouts, BodyLimitBoundsTheWholeBody) {
    EXPECT_EQ(get_body(servers.url("/~trickle=3,size=40/slow"), 1000, std::chrono::seconds(30)),
              "read error 3");  // TimedOut
}

// A server that stops sending half-way ends the read after 30 s without a byte, by the client's own
// limit (under Wine, WinHTTP would end it a few seconds later with a time-out of its own), whether or
// not the request has a body limit.
TEST_F(HttpTimeouts, BodyThatStopsHalfWayStalls) {
    auto got = http_get(client, servers.url("/~stall=70000,size=200000/stalled"));
    ASSERT_TRUE(std::holds_alternative<Response>(got));
    Response& response = std::get<Response>(got);
    std::byte buffer[65536];
    std::uint64_t received = 0;
    ReadResult read{};
    auto last_byte = std::chrono::steady_clock::now();
    while ((read = response.read(buffer)).status == ReadStatus::Data) {
        received += read.bytes;
        last_byte = std::chrono::steady_clock::now();
    }
    const auto silence = std::chrono::steady_clock::now() - last_byte;
    EXPECT_EQ(read.status, ReadStatus::Stalled) << "code " << read.code;
    EXPECT_EQ(received, 70000u);
    EXPECT_GE(silence, BODY_STALL_LIMIT - std::chrono::milliseconds(100));
    EXPECT_LT(silence, BODY_STALL_LIMIT + std::chrono::seconds(3));
}

// Pauses shorter than the stall limit never end a body, however long it takes in all.
TEST_F(HttpTimeouts, SlowBodyWithoutLimitIsReadWhole) {
    EXPECT_EQ(get_body(servers.url("/~trickle=3,size=12/slow")).size(), 12u);
}

}  // namespace

}  // namespace norveth
