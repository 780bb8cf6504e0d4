// The download and the whole install run, timed and measured for script/bench under Wine.
//   download-bench --ours URL         the install run's download into its private folder
//   download-bench --bare URL         a bare WinHTTP read loop with the same buffer, into a file beside it
//       both print "SECONDS BYTES PEAK": from before the request to the file being complete, and the
//       process's peak working set in bytes at the end
//   download-bench --run URL SIGFILE  a whole install run of the installer at URL, signed for version
//                                     1.2.3 by SIGFILE; prints "PEAK_DOWNLOADED PEAK_CHECKED PEAK_END",
//                                     the process's peak working set in bytes at those three points
// Exit code: 0 on success, 1 when the download or the run failed, 2 on a usage error.
#include <windows.h>
#include <psapi.h>
#include <winhttp.h>


#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "download/install_win32.h"
#include "window/win32_handle.h"
#include "download/release.h"
#include "window/win32_text.h"
#include "test_files.h"

namespace norveth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* VERSION = "1.2.3";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t peak_working_set() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
}

int failed(const std::string& what) {
    std::fprintf(stderr, "download-bench: %s\n", what.c_str());
    return 1;
}

int ours(const std::string& url) {
    const HttpClient client = make_http_client();
    auto folder = create_install_folder({});
    if (auto* failure = std::get_if<RunFailure>(&folder)) return failed(failure->reason);
    const ReleaseInfo release{VERSION, url, "unused"};
    InstallProgress progress;

    const auto start = Clock::now();
    auto downloaded = download_installer(std::get<InstallFolder>(folder), release, client, progress, {});
    const double seconds = seconds_since(start);
    if (auto* failure = std::get_if<RunFailure>(&downloaded)) return failed(failure->reason);
    std::printf("%.6f %llu %zu\n", seconds, static_cast<unsigned long long>(progress.downloaded.load()),
                peak_working_set());
    return 0;
}

// What a program without any of the install run's rules does: connect, send, receive, then read and
// write until the body ends. Adds the bytes written to `count`; an error says which call failed.
std::optional<std::string> bare_download(HINTERNET session, const URL_COMPONENTS& parts,
                                         const std::wstring& file_path, std::uint64_t& count) {
    const UniqueFile file(CreateFileW(file_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return "CreateFileW " + std::to_string(GetLastError());
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    const UniqueInternet connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
    if (!connection) return "WinHttpConnect " + std::to_string(GetLastError());
    const UniqueInternet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                    WINHTTP_FLAG_SECURE));
    if (!request) return "WinHttpOpenRequest " + std::to_string(GetLastError());
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        return "request " + std::to_string(GetLastError());
    }
    const auto buffer = std::make_unique<unsigned char[]>(CHUNK_SIZE);
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) {
            return "WinHttpQueryDataAvailable " + std::to_string(GetLastError());
        }
        if (available == 0) return std::nullopt;
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), buffer.get(), std::min<DWORD>(available, CHUNK_SIZE), &got)) {
            return "WinHttpReadData " + std::to_string(GetLastError());
        }
        if (got == 0) return std::nullopt;
        DWORD written = 0;
        if (!WriteFile(file.get(), buffer.get(), got, &written, nullptr) || written != got) {
            return "WriteFile " + std::to_string(GetLastError());
        }
        count += got;
    }
}

int bare(const std::string& url) {
    const auto wide_url = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!wide_url || !WinHttpCrackUrl(wide_url->c_str(), 0, 0, &parts)) return failed("bad URL");
    wchar_t temp[MAX_PATH + 1];
    const DWORD temp_length = GetTempPathW(MAX_PATH + 1, temp);
    if (temp_length == 0 || temp_length > MAX_PATH) return failed("no temporary directory");
    const std::wstring file_path =
        std::wstring(temp, temp_length) + L"norveth-bench-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
    // The session stands for the install run's shared client, which is made before its download too.
    const UniqueInternet session(WinHttpOpen(L"norveth-bench", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return failed("WinHttpOpen " + std::to_string(GetLastError()));

    std::uint64_t count = 0;
    const auto start = Clock::now();
    const auto error = bare_download(session.get(), parts, file_path, count);
    const double seconds = seconds_since(start);
    DeleteFileW(file_path.c_str());
    if (error) return failed(*error);
    std::printf("%.6f %llu %zu\n", seconds, static_cast<unsigned long long>(count), peak_working_set());
    return 0;
}


int run(const std::string& url, const wchar_t* signature_file) {
    std::ifstream file(signature_file, std::ios::binary);
    if (!file) return failed("cannot read the signature file");
    const std::string signature{std::istreambuf_iterator<char>(file), {}};

    std::size_t peak_downloaded = 0;
    std::size_t peak_checked = 0;
    InstallHooks hooks;
    hooks.downloaded = [&] { peak_downloaded = peak_working_set(); };
    hooks.verified = [&] { peak_checked = peak_working_set(); };
    auto [sender, receiver] = make_mailbox<SetupEvent>();
    run_install(EventPoster(std::move(sender), {}), {VERSION, url, base64(signature)}, make_http_client(),
                std::make_shared<InstallProgress>(), std::move(hooks));
    const auto event = receiver.try_receive();
    const auto* finished = event ? std::get_if<InstallFinished>(&*event) : nullptr;
    if (!finished || finished->outcome != InstallOutcome::Installed) {
        return failed("the install run ended with outcome " +
                      std::to_string(finished ? static_cast<int>(finished->outcome) : -1));
    }
    const std::size_t peak_end = peak_working_set();
    if (peak_downloaded == 0 || peak_checked == 0 || peak_end == 0) return failed("no working set figures");
    std::printf("%zu %zu %zu\n", peak_downloaded, peak_checked, peak_end);
    return 0;
}

int bench_main(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    const std::string url = argc > 2 ? narrow(argv[2]) : "";
    if (argc == 3 && mode == L"--ours") return ours(url);
    if (argc == 3 && mode == L"--bare") return bare(url);
    if (argc == 4 && mode == L"--run") return run(url, argv[3]);
    std::fprintf(stderr, "usage: download-bench --ours URL | --bare URL | --run URL SIGFILE\n");
    return 2;
}

}  // namespace
}  // namespace norveth

int wmain(int argc, wchar_t** argv) { return norveth::bench_main(argc, argv); }
