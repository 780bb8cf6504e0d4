// The HTTPS client's time limits against a stalling and a trickling server. Each case waits about 30 s.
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

}  // namespace

}  // namespace norveth
