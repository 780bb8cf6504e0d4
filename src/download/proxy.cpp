/*
 * Turns proxy URLs from environment variables into ProxySettings and decides, per host, whether
 * the NO_PROXY list sends a request direct. proxy_from_environment walks the variable names in a
 * fixed order, gives each trimmed value to parse_proxy_url, and attaches the NO_PROXY text to the
 * first proxy that parses. bypasses_proxy later matches hosts against that stored text. The
 * helpers in the anonymous namespace fold case for ASCII only, trim spaces and tabs,
 * percent-decode, and check hosts without any locale.
 */
#include "download/proxy.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace norveth {

namespace {

// Folds only ASCII A to Z; any other byte, including UTF-8 bytes, compares as it is.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Trims only spaces and tabs; empty or all-blank input yields an empty view.
std::string_view trim_spaces(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Returns none when a '%' lacks two hex digits after it, so "a%4" and "%zz" fail, while "p%40ss"
// gives "p@ss".
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// A bracketed host must be "[", then only hex digits, colons and dots, then a closing "]", with at
// least one character inside. Any other host may hold only letters, digits, '-', '.' and '_', so a
// name with a space or a leftover ':' fails.
bool valid_host(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        return host.size() > 2 && host.back() == ']' &&
               host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
}

}  // namespace

std::optional<ProxySettings> parse_proxy_url(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.size() >= scheme.size() && equal_ignoring_case(url.substr(0, scheme.size()), scheme)) {
        url.remove_prefix(scheme.size());
    } else if (url.find("://") != std::string_view::npos) {
        return std::nullopt;  // socks, https and other proxies are not spoken here
    }
    // One trailing slash is allowed; a path, query or fragment left after it rejects the URL.
    if (!url.empty() && url.back() == '/') url.remove_suffix(1);
    if (url.find_first_of("/?#") != std::string_view::npos) return std::nullopt;

    ProxySettings proxy;
    // The last '@' splits the credentials from the host, so an unencoded '@' in the password still
    // parses. Without a ':' the password is empty, and an empty user rejects the URL.
    if (const auto at = url.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = url.substr(0, at);
        url.remove_prefix(at + 1);
        const auto colon = userinfo.find(':');
        auto user = percent_decode(userinfo.substr(0, colon));
        auto password = percent_decode(colon == std::string_view::npos ? std::string_view{}
                                                                        : userinfo.substr(colon + 1));
        if (!user || !password || user->empty()) return std::nullopt;
        proxy.user = std::move(*user);
        proxy.password = std::move(*password);
    }

    std::string_view host = url;
    const auto port_colon = url.rfind(':');
    // The colon counts as a port separator only when no ']' follows it, so "[::1]" keeps its
    // colons and "[::1]:8080" gives port 8080. Without a port the struct's default of 1080 stays.
    if (port_colon != std::string_view::npos && url.find(']', port_colon) == std::string_view::npos) {
        host = url.substr(0, port_colon);
        const std::string_view digits = url.substr(port_colon + 1);
        unsigned port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || port == 0 ||
            port > 65535) {
            return std::nullopt;
        }
        proxy.port = static_cast<std::uint16_t>(port);
    }
    if (!valid_host(host)) return std::nullopt;
    proxy.host = std::string(host);
    return proxy;
}

std::optional<ProxySettings> proxy_from_environment(const EnvironmentLookup& lookup) {
    static constexpr std::array names{"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                      "https_proxy", "HTTP_PROXY", "http_proxy"};
    for (const char* name : names) {
        const auto value = lookup(name);
        if (!value) continue;
        auto proxy = parse_proxy_url(trim_spaces(*value));
        // An unset or unparsable variable is skipped and the next name is tried. NO_PROXY is read
        // only once a proxy is found, the uppercase name before the lowercase one.
        if (!proxy) continue;
        auto no_proxy = lookup("NO_PROXY");
        if (!no_proxy) no_proxy = lookup("no_proxy");
        proxy->no_proxy = no_proxy.value_or("");
        return proxy;
    }
    return std::nullopt;
}

bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    while (!no_proxy.empty()) {
        const auto comma = no_proxy.find(',');
        std::string_view entry = trim_spaces(no_proxy.substr(0, comma));
        no_proxy = comma == std::string_view::npos ? std::string_view{} : no_proxy.substr(comma + 1);

        if (entry == "*") return true;
        // An entry with exactly one colon is name:port and loses its port; an unbracketed entry
        // with several colons is kept whole as an IPv6 address.
        if (entry.size() > 2 && entry.front() == '[') {  // [v6]:port or [v6]
            const auto close = entry.find(']');
            entry = close == std::string_view::npos ? entry : entry.substr(1, close - 1);
        } else if (const auto colon = entry.find(':'); colon != std::string_view::npos &&
                                                       entry.find(':', colon + 1) == std::string_view::npos) {
            entry = entry.substr(0, colon);  // name:port
        }
        while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        if (entry.empty()) continue;
        if (equal_ignoring_case(host, entry)) return true;
        // A suffix match needs a dot just before the suffix, so "example.com" matches
        // "a.example.com" but not "badexample.com".
        if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            equal_ignoring_case(host.substr(host.size() - entry.size()), entry)) {
            return true;
        }
    }
    return false;
}

}  // namespace norveth
