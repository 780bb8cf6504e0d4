/*
 * Fetches the release manifest from a release origin and validates it, reporting any failure as
 * one of three steps: the request, the body read, or the manifest rules. check_release keeps the
 * step and the reason. fetch_release_info always uses RELEASE_ORIGIN from the build configuration
 * and drops both, and run_manifest_worker builds on it.
 */
#include "download/release.h"

#include "build_config.h"
#include "download/manifest.h"

namespace norveth {

namespace {
constexpr std::chrono::milliseconds MANIFEST_BODY_TIMEOUT{30000};

std::string transport_text(std::uint32_t code) {
    std::string text = "transport error " + std::to_string(code);
    if (const auto name = transport_error_name(code); !name.empty()) {
        text += " (";
        text += name;
        text += ")";
    }
    return text;
}
}  // namespace

std::string describe(const FetchError& error) {
    if (error.kind == FetchErrorKind::HttpStatus) return "HTTP status " + std::to_string(error.detail);
    return transport_text(error.detail);
}

// Data and End are not failures, so they fall through to the generic "read failed".
std::string describe(const ReadResult& failure, std::uint64_t limit) {
    switch (failure.status) {
    case ReadStatus::TooLong:
        return "longer than " + std::to_string(limit) + " bytes";
    case ReadStatus::TimedOut:
        return "not complete within the time limit";
    case ReadStatus::Stalled:
        return "no data for " + std::to_string(BODY_STALL_LIMIT.count()) + " s";
    case ReadStatus::Cancelled:
        return "cancelled";
    case ReadStatus::Transport:
        return transport_text(failure.code);
    case ReadStatus::Data:
    case ReadStatus::End:
        break;
    }
    return "read failed";
}

std::variant<ReleaseInfo, ReleaseProblem> check_release(const HttpClient& client, std::string_view origin) {
    const ReleaseEndpoints endpoints = release_endpoints(origin);
    // MANIFEST_BODY_TIMEOUT, 30 s, is the time limit handed to http_get for this request.
    auto got = http_get(client, endpoints.manifest_url, MANIFEST_BODY_TIMEOUT);
    if (const auto* error = std::get_if<FetchError>(&got)) return ReleaseProblem{"request", describe(*error)};

    // Bounding the read by MAX_MANIFEST_BYTES means an oversized body is reported at the "body"
    // step as "longer than 65536 bytes".
    auto body = read_whole_body(std::get<Response>(got), MAX_MANIFEST_BYTES);
    if (const auto* failure = std::get_if<ReadResult>(&body)) {
        return ReleaseProblem{"body", describe(*failure, MAX_MANIFEST_BYTES)};
    }
    auto release = read_release_manifest(std::get<std::string>(body), endpoints.installer_url_prefix);
    if (const auto* error = std::get_if<ManifestError>(&release)) {
        return ReleaseProblem{"manifest", describe(*error)};
    }
    return std::get<ReleaseInfo>(std::move(release));
}

std::optional<ReleaseInfo> fetch_release_info(const HttpClient& client) {
    auto checked = check_release(client, RELEASE_ORIGIN);
    if (auto* release = std::get_if<ReleaseInfo>(&checked)) return std::move(*release);
    return std::nullopt;
}

// Every failure, a malformed manifest included, is posted as ConnectFailed. Each branch moves the
// poster into a single post, so one run posts exactly one event.
void run_manifest_worker(EventPoster poster, HttpClient client) {
    auto release = fetch_release_info(client);
    if (release) {
        std::move(poster).post(ManifestReady{std::move(*release)});
    } else {
        std::move(poster).post(ManifestFailed{SetupError::ConnectFailed});
    }
}

}  // namespace norveth
