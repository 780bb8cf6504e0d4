#include "download/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace norveth {

namespace {

TEST(Proxy, ParsesHttpProxyUrls) {
    struct Case {
        const char* url;
        const char* host;  // nullptr: not a usable proxy URL
        std::uint16_t port;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http://proxy.example:3128", "proxy.example", 3128, "", ""},
        {"HTTP://proxy.example:3128/", "proxy.example", 3128, "", ""},
        {"proxy.example:8080", "proxy.example", 8080, "", ""},
        {"proxy.example", "proxy.example", 1080, "", ""},
        {"http://127.0.0.1:9", "127.0.0.1", 9, "", ""},
        {"http://[::1]:3128", "[::1]", 3128, "", ""},
        {"http://user:p%40ss@proxy.example:3128", "proxy.example", 3128, "user", "p@ss"},
        {"http://user@proxy.example", "proxy.example", 1080, "user", ""},
        {"socks5://proxy.example:1080", nullptr, 0, "", ""},
        {"https://proxy.example:443", nullptr, 0, "", ""},
        {"http://proxy.example:0", nullptr, 0, "", ""},
        {"http://proxy.example:65536", nullptr, 0, "", ""},
        {"http://proxy.example:80x", nullptr, 0, "", ""},
        {"http://proxy.example:", nullptr, 0, "", ""},
        {"http://proxy.example/path", nullptr, 0, "", ""},
        {"http://", nullptr, 0, "", ""},
        {"http://bad host", nullptr, 0, "", ""},
        {"http://u:%zz@proxy.example", nullptr, 0, "", ""},
        {"", nullptr, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto proxy = parse_proxy_url(c.url);
        if (c.host == nullptr) {
            EXPECT_FALSE(proxy);
            continue;
        }
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->host, c.host);
        EXPECT_EQ(proxy->port, c.port);
        EXPECT_EQ(proxy->user, c.user);
        EXPECT_EQ(proxy->password, c.password);
    }
}

// The first variable that holds a valid proxy URL wins, in a fixed order; an invalid one is passed over.
TEST(Proxy, TakesTheFirstValidVariableInOrder) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env env;
        const char* host;  // nullptr: no proxy
        const char* no_proxy;
    };
    const Case cases[] = {
        {"none", {}, nullptr, ""},
        {"all beats https", {{"ALL_PROXY", "a:1"}, {"HTTPS_PROXY", "b:2"}}, "a", ""},
        {"upper before lower", {{"all_proxy", "a:1"}, {"ALL_PROXY", "b:2"}}, "b", ""},
        {"https beats http", {{"http_proxy", "a:1"}, {"https_proxy", "b:2"}}, "b", ""},
        {"invalid skipped", {{"ALL_PROXY", "socks5://a:1"}, {"http_proxy", "c:3"}}, "c", ""},
        {"only invalid", {{"HTTPS_PROXY", "ftp://a"}}, nullptr, ""},
        {"no_proxy", {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "localhost"}}, "p", "localhost"},
        {"NO_PROXY first", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "a"}, {"no_proxy", "b"}}, "p", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto proxy = proxy_from_environment([&](const char* name) -> std::optional<std::string> {
            const auto found = c.env.find(name);
            if (found == c.env.end()) return std::nullopt;
            return found->second;
        });
        if (c.host == nullptr) {
            EXPECT_FALSE(proxy);
            continue;
        }
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->host, c.host);
        EXPECT_EQ(proxy->no_proxy, c.no_proxy);
    }
}

TEST(Proxy, NoProxyMatchesHostsAndTheirSubdomains) {
    struct Case {
        const char* list;
        const char* host;
        bool bypass;
    };
    const Case cases[] = {
        {"", "localhost", false},
        {"*", "anything.example", true},
        {"localhost", "localhost", true},
        {"LOCALHOST", "localhost", true},
        {"example.com", "releases.example.com", true},
        {".example.com", "releases.example.com", true},
        {".example.com", "example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil", false},
        {"other, localhost:8443", "localhost", true},
        {" 127.0.0.1 ", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.10", false},
        {"::1", "[::1]", true},
        {"[::1]:443", "[::1]", true},
        {"a,,b", "c", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bypasses_proxy(c.list, c.host), c.bypass) << '"' << c.list << "\" " << c.host;
    }
}

}  // namespace

}  // namespace norveth
