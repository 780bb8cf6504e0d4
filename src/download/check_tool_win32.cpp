// NorvethSetupCheck.exe: fetches and validates the release exactly as the setup program does, and says
// precisely what is wrong with it. With --download it also downloads the installer into a private folder
// and checks its signature and publisher as the install run does, never starting it.
// Exit code: 0 acceptable, 1 not acceptable, 2 usage error.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "build_config.h"
#include "download/check_args.h"
#include "download/install_win32.h"
#include "download/release.h"
#include "window/win32_text.h"

namespace norveth {
namespace {

int check_tool(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));

    const auto parsed = parse_check_args(args, RELEASE_ORIGIN, RELEASE_PUBLIC_KEY);
    if (std::holds_alternative<CheckHelp>(parsed)) {
        std::printf("%.*s\n", static_cast<int>(CHECK_USAGE.size()), CHECK_USAGE.data());
        return 0;
    }
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::fprintf(stderr, "NorvethSetupCheck: %s\n%.*s\n", error->message.c_str(),
                     static_cast<int>(CHECK_USAGE.size()), CHECK_USAGE.data());
        return 2;
    }
    const auto& options = std::get<CheckOptions>(parsed);

    const HttpClient client = make_http_client();
    const auto checked = check_release(client, options.origin);
    if (const auto* problem = std::get_if<ReleaseProblem>(&checked)) {
        std::printf("FAIL %s: %s\n", problem->step.c_str(), problem->reason.c_str());
        return 1;
    }
    const auto& release = std::get<ReleaseInfo>(checked);
    if (options.download) {
        InstallProgress progress;
        const auto installer = check_installer(release, client, progress, {}, options.public_key);
        if (const auto* failure = std::get_if<RunFailure>(&installer)) {
            std::printf("FAIL %s: %s\n", failure->step.c_str(), failure->reason.c_str());
            return 1;
        }
    }
    std::printf("OK %s %s\n", release.version.c_str(), release.installer_url.c_str());
    return 0;
}

}  // namespace
}  // namespace norveth

int wmain(int argc, wchar_t** argv) {
    // DLLs are looked for in the system folder only, never beside the program: the delay-loaded ones
    // (winhttp, crypt32, wintrust, bcrypt) are loaded after this.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    return norveth::check_tool(argc, argv);
}
