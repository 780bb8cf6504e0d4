// Learning the current release: the manifest fetched from the release server and validated.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "download/http.h"
#include "window/poster.h"
#include "window/records.h"

namespace norveth {

// Why a release could not be learned, precisely, for the release engineers' check tool. The setup
// program itself tells no cause apart.
struct ReleaseProblem {
    std::string step;    // "request", "body" or "manifest"
    std::string reason;  // one line
};

// Fetches and validates the manifest of the release server at `origin` (scheme and host, no trailing
// slash).
[[nodiscard]] std::variant<ReleaseInfo, ReleaseProblem> check_release(const HttpClient& client,
                                                                      std::string_view origin);

// The release of the build's release server; none on any failure.
[[nodiscard]] std::optional<ReleaseInfo> fetch_release_info(const HttpClient& client);

// The manifest worker: posts ManifestReady, or ManifestFailed with ConnectFailed, and ends.
void run_manifest_worker(EventPoster poster, HttpClient client);

// "transport error 12029 (cannot connect)", "HTTP status 404".
[[nodiscard]] std::string describe(const FetchError& error);
[[nodiscard]] std::string describe(const ReadResult& failure, std::uint64_t limit);

}  // namespace norveth
