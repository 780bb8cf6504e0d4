// The local HTTPS release server and CONNECT proxy that CTest starts for the Windows tests
// (tests/server). Their state files lie in the folder named by NORVETH_TEST_SERVERS.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "download/http.h"
#include "test_files.h"

namespace norveth {

struct TestServers {
    int trusted = 0;          // certificate of the test CA for localhost
    int wrong_host = 0;       // certificate of the test CA for another host
    int unknown_ca = 0;       // certificate of a CA Windows does not trust
    int revoked = 0;          // certificate of the test CA that its CRL revokes
    int unreachable_crl = 0;  // certificate of the test CA whose CRL cannot be fetched
    int plain = 0;            // plain TCP: every connection to it is recorded
    int proxy = 0;
    int proxy_auth = 0;       // the proxy, asking for USER and PASSWORD of tests/server/connect_proxy.py
    std::string root;       // the folder the release server serves
    std::string proxy_log;  // one JSON line per CONNECT the proxy tunnelled

    // Empty ports when the servers are not running.
    static TestServers load() {
        TestServers servers;
        const char* dir = std::getenv("NORVETH_TEST_SERVERS");
        if (dir == nullptr) return servers;
        const auto release = read_json(std::string(dir) + "/release.json");
        const auto proxy = read_json(std::string(dir) + "/proxy.json");
        if (release.is_discarded() || proxy.is_discarded()) return servers;
        const auto& ports = release["ports"];
        servers.trusted = ports.value("trusted", 0);
        servers.wrong_host = ports.value("wrong_host", 0);
        servers.unknown_ca = ports.value("unknown_ca", 0);
        servers.revoked = ports.value("revoked", 0);
        servers.unreachable_crl = ports.value("unreachable_crl", 0);
        servers.plain = ports.value("plain", 0);
        servers.proxy = proxy["ports"].value("proxy", 0);
        servers.proxy_auth = proxy["ports"].value("proxy_auth", 0);
        servers.root = std::string(dir) + "/root";
        servers.proxy_log = std::string(dir) + "/proxy.log";
        return servers;
    }

    [[nodiscard]] bool running() const { return trusted != 0 && proxy != 0; }

    [[nodiscard]] std::string url(const std::string& path, int port = 0) const {
        return "https://localhost:" + std::to_string(port == 0 ? trusted : port) + path;
    }

    // Puts a file into the served folder.
    void serve(const std::string& path, const std::string& content) const {
        std::ofstream(root + path, std::ios::binary) << content;
    }

    // Every request the proxy has recorded so far, both listeners'.
    [[nodiscard]] std::vector<nlohmann::json> proxy_requests() const {
        std::ifstream file(proxy_log, std::ios::binary);
        std::vector<nlohmann::json> requests;
        for (std::string line; std::getline(file, line);) {
            if (!line.empty()) requests.push_back(nlohmann::json::parse(line, nullptr, false));
        }
        return requests;
    }

private:
    static nlohmann::json read_json(const std::string& path) {
        return nlohmann::json::parse(read_file(path), nullptr, false);
    }
};

// Tests against the running servers, with one client of the program's settings; skipped when the
// servers are not running.
class ServerTest : public testing::Test {
protected:
    void SetUp() override {
        servers = TestServers::load();
        if (!servers.running()) GTEST_SKIP() << "the test servers are not running";
    }

    // The body of a successful GET, or a short description of the failure to compare with.
    std::string get_body(const std::string& url, std::uint64_t limit = 1 << 20,
                         std::optional<std::chrono::milliseconds> body_time_limit = std::nullopt) {
        auto got = http_get(client, url, body_time_limit);
        if (auto* error = std::get_if<FetchError>(&got)) {
            return "fetch error " + std::to_string(static_cast<int>(error->kind)) + " " +
                   std::to_string(error->detail);
        }
        auto body = read_whole_body(std::get<Response>(got), limit);
        if (auto* failure = std::get_if<ReadResult>(&body)) {
            return "read error " + std::to_string(static_cast<int>(failure->status));
        }
        return std::get<std::string>(body);
    }

    TestServers servers;
    HttpClient client = make_http_client();
};

inline FetchError fetch_error(std::variant<Response, FetchError> got) {
    EXPECT_TRUE(std::holds_alternative<FetchError>(got));
    if (auto* error = std::get_if<FetchError>(&got)) return *error;
    return {FetchErrorKind::Transport, 0};
}

}  // namespace norveth
