// The install run's steps on Windows. The setup program runs them all through run_install; the check
// tool stops after the publisher check.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <variant>

#include "download/http.h"
#include "download/install.h"
#include "window/poster.h"
#include "window/win32_handle.h"

namespace norveth {

// The run's private folder under the user's temporary directory: only the user, SYSTEM and
// Administrators may enter it, and it is held open from its creation on, without delete sharing, so that
// nobody can rename or replace it while the run uses its path. When this object goes, what the folder
// holds is removed through handles opened on each entry itself (a link goes, its target stays), and then
// the empty folder; close every handle on a file in it first.
class InstallFolder {
public:
    InstallFolder(std::wstring path, UniqueFile held, BY_HANDLE_FILE_INFORMATION identity)
        : path_(std::move(path)), held_(std::move(held)), identity_(identity) {}
    InstallFolder(InstallFolder&& other) noexcept
        : path_(std::exchange(other.path_, {})), held_(std::move(other.held_)), identity_(other.identity_) {}
    InstallFolder& operator=(InstallFolder&&) = delete;
    ~InstallFolder();

    [[nodiscard]] const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
    UniqueFile held_;
    BY_HANDLE_FILE_INFORMATION identity_;  // volume and file index: the folder is known again by them
};

// Creates a new folder named by the process id's keyed hash; an existing one is a failure and is left
// as it is.
[[nodiscard]] std::variant<InstallFolder, RunFailure> create_install_folder(const InstallHooks& hooks);

// The downloaded installer, held open for reading with read sharing only: nobody can change or delete
// it while this handle is open.
struct DownloadedInstaller {
    UniqueFile read;
    std::wstring path;
};

// Creates the installer file, streams the release's installer into it with progress and cancel checks,
// moves the phase to Verifying and reopens the file for reading.
[[nodiscard]] std::variant<DownloadedInstaller, RunFailure> download_installer(
    const InstallFolder& folder, const ReleaseInfo& release, const HttpClient& client,
    InstallProgress& progress, const InstallHooks& hooks);

// The minisign signature by `public_key_text` (base64 of a key file) and the version rule.
[[nodiscard]] std::optional<RunFailure> verify_installer(const DownloadedInstaller& installer,
                                                         const ReleaseInfo& release,
                                                         std::string_view public_key_text);

// A downloaded installer that passed the signature and publisher checks, in its folder. The installer's
// handle is closed before the folder is removed.
struct CheckedInstaller {
    InstallFolder folder;
    DownloadedInstaller installer;
};

// Every step before the launch: folder, download, signature, publisher. The check tool stops here.
[[nodiscard]] std::variant<CheckedInstaller, RunFailure> check_installer(const ReleaseInfo& release,
                                                                         const HttpClient& client,
                                                                         InstallProgress& progress,
                                                                         const InstallHooks& hooks,
                                                                         std::string_view public_key_text);

// The whole run, as the install worker thread's body: posts one InstallFinished after the folder is gone.
void run_install(EventPoster poster, ReleaseInfo release, HttpClient client, ProgressHandle progress,
                 InstallHooks hooks = {});

}  // namespace norveth
