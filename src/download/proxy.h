// The proxy the HTTPS client uses: taken from the usual environment variables, never from the system's
// proxy settings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norveth {

struct ProxySettings {
    std::string host;      // a host name, an IPv4 address or a bracketed IPv6 address
    std::uint16_t port = 1080;
    std::string user;      // percent-decoded; empty when the URL names none
    std::string password;
    std::string no_proxy;  // the NO_PROXY list as found, applied per request by bypasses_proxy
};

// Reads a variable of the environment; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that holds a valid
// proxy URL ("[http://][user[:password]@]host[:port][/]"), with NO_PROXY (or no_proxy); none when no
// variable holds one.
[[nodiscard]] std::optional<ProxySettings> proxy_from_environment(const EnvironmentLookup& lookup);

// One proxy URL; none when it is not a valid http proxy URL.
[[nodiscard]] std::optional<ProxySettings> parse_proxy_url(std::string_view url);

// Whether a request to `host` goes direct under a NO_PROXY list: comma-separated names, each matching the
// host itself and every name below it ("example.com" and ".example.com" both match "a.example.com"),
// letter case ignored, a port after a name ignored; "*" matches every host.
[[nodiscard]] bool bypasses_proxy(std::string_view no_proxy, std::string_view host);

}  // namespace norveth
