#include "download/install_win32.h"

#include <bcrypt.h>
#include <sddl.h>

#include <memory>

#include "build_config.h"
#include "download/launch_win32.h"
#include "download/publisher_win32.h"
#include "download/release.h"
#include "verify/signature_win32.h"
#include "window/win32_text.h"

namespace norveth {

namespace {

RunFailure download_failed(std::string reason) {
    return {failed_outcome(SetupError::DownloadFailed), "download", std::move(reason)};
}

RunFailure download_cancelled() { return {InstallOutcome::Cancelled, "download", "cancelled"}; }

std::string system_error(const char* what, DWORD code = GetLastError()) {
    return std::string(what) + " (" + std::to_string(code) + ")";
}

// The user's temporary directory, with its trailing backslash; GetTempPath2W where Windows has it.
std::optional<std::wstring> temporary_directory() {
    using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
    static const auto get_temp_path2 = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<GetTempPath2>(
                            reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")))
                      : nullptr;
    }();
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = get_temp_path2 ? get_temp_path2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return std::nullopt;
    return std::wstring(buffer, length);
}

std::optional<std::array<unsigned char, 16>> random_key() {
    std::array<unsigned char, 16> key{};
    if (BCryptGenRandom(nullptr, key.data(), static_cast<ULONG>(key.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        return std::nullopt;
    }
    return key;
}

// What an entry is, asked of the handle itself; none when it cannot be told.
std::optional<BY_HANDLE_FILE_INFORMATION> information(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return info;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Opens `path` itself, never what a link there points to, for deleting it. Without delete sharing, so
// that nobody else can rename it while it is open.
UniqueFile open_for_deletion(const std::wstring& path) {
    return UniqueFile(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Marks the entry behind `handle` for deletion when its last handle closes; a read-only one too.
void delete_when_closed(HANDLE handle, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        const DWORD writable = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        basic.FileAttributes = writable != 0 ? writable : DWORD{FILE_ATTRIBUTE_NORMAL};
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Removes everything inside `folder`, which is held open so that its path cannot lead elsewhere. Each
// entry is opened itself and deleted through that handle: a link or junction goes, its target stays. A
// real folder inside is emptied the same way first. Failures are ignored.
void remove_contents(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    const UniqueSearch search(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                               FindExSearchNameMatch, nullptr, 0));
    for (bool more = bool(search); more; more = FindNextFileW(search.get(), &entry) != FALSE) {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        const UniqueFile opened = open_for_deletion(path);
        if (!opened) continue;
        const auto info = information(opened.get());
        if (!info) continue;
        const DWORD attributes = info->dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            remove_contents(path);
        }
        delete_when_closed(opened.get(), attributes);
    }
}

// Only the user, SYSTEM and Administrators, with full control of the folder and all it will hold; no
// entry inherited from the temporary directory, which may be shared with other users.
std::optional<std::wstring> private_folder_sddl() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
    const UniqueKernelHandle token(raw);
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return std::nullopt;
    LPWSTR user = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &user)) return std::nullopt;
    const UniqueLocal owned_user(user);
    return L"D:P(A;OICI;FA;;;" + std::wstring(user) + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
}

bool write_all(HANDLE file, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// The body into the file, one buffer at a time, with the cancel check before each read.
std::optional<RunFailure> stream_body(Response& response, HANDLE file, InstallProgress& progress) {
    const auto buffer = std::make_unique<unsigned char[]>(CHUNK_SIZE);
    std::uint64_t count = 0;
    for (;;) {
        if (progress.cancel_requested()) return download_cancelled();
        const ReadResult read = response.read({reinterpret_cast<std::byte*>(buffer.get()), CHUNK_SIZE});
        if (read.status == ReadStatus::End) return std::nullopt;
        if (read.status == ReadStatus::Cancelled) return download_cancelled();
        if (read.status != ReadStatus::Data) return download_failed(describe(read, MAX_INSTALLER_BYTES));
        if (!count_received(count, read.bytes)) {
            return download_failed("longer than " + std::to_string(MAX_INSTALLER_BYTES) + " bytes");
        }
        if (!write_all(file, buffer.get(), read.bytes)) return download_failed(system_error("cannot write the file"));
        progress.downloaded.store(count);
    }
}

}  // namespace

InstallFolder::~InstallFolder() {
    if (path_.empty()) return;
    remove_contents(path_);
    // The folder is deleted through a handle of its own, opened once it is no longer held; a handle
    // with delete access held all along would keep the installer from taking the folder as its working
    // directory. It is deleted only if it is still the same folder, and only when it is empty.
    held_.reset();
    const UniqueFile folder = open_for_deletion(path_);
    if (!folder) return;
    const auto info = information(folder.get());
    if (info && same_file(*info, identity_) && !(info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        delete_when_closed(folder.get(), info->dwFileAttributes);
    }
}

std::variant<InstallFolder, RunFailure> create_install_folder(const InstallHooks& hooks) {
    const auto key = hooks.folder_key ? hooks.folder_key : random_key();
    const auto temp = temporary_directory();
    if (!key || !temp) return RunFailure{failed_outcome(SetupError::DownloadFailed), "folder", "no temporary directory"};
    const std::string name = install_folder_name(install_folder_hash(GetCurrentProcessId(), *key));
    std::wstring path = *temp + *widen(name);
    const auto folder_failed = [](const char* what) {
        return RunFailure{failed_outcome(SetupError::DownloadFailed), "folder", system_error(what)};
    };

    const auto sddl = private_folder_sddl();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!sddl || !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                                        &descriptor, nullptr)) {
        return folder_failed("cannot describe the folder's access");
    }
    const UniqueLocal owned_descriptor(descriptor);
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    // A folder that already exists is somebody else's: it is neither reused nor touched.
    if (!CreateDirectoryW(path.c_str(), &security)) return folder_failed("cannot create the folder");
    // Held without delete sharing until the run ends: nobody can rename or replace it meanwhile. Only
    // principals the folder's own access lets in could have done so before this line.
    UniqueFile held(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const auto info = held ? information(held.get()) : std::nullopt;
    if (!info || !(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return folder_failed("cannot hold the folder");
    }
    if (hooks.folder_created) hooks.folder_created(narrow(path));
    return InstallFolder(std::move(path), std::move(held), *info);
}

std::variant<DownloadedInstaller, RunFailure> download_installer(const InstallFolder& folder,
                                                                 const ReleaseInfo& release,
                                                                 const HttpClient& client,
                                                                 InstallProgress& progress,
                                                                 const InstallHooks& hooks) {
    std::wstring path = folder.path() + L"\\" + *widen(INSTALLER_FILE_NAME);
    {
        // Never an existing file, nor a link: CREATE_NEW fails on anything already there.
        UniqueFile write(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!write) return download_failed(system_error("cannot create the file"));

        // A cancel reaches the request and every read while they wait, a server that has stopped
        // sending included.
        auto got = http_get(client, release.installer_url, std::nullopt,
                            [&progress] { return progress.cancel_requested(); });
        if (const auto* error = std::get_if<FetchError>(&got)) {
            if (error->kind == FetchErrorKind::Transport && error->detail == ERROR_WINHTTP_OPERATION_CANCELLED) {
                return download_cancelled();
            }
            return download_failed(describe(*error));
        }
        Response& response = std::get<Response>(got);
        const auto announced = response.content_length();
        if (announced && *announced > MAX_INSTALLER_BYTES) {
            return download_failed("announces " + std::to_string(*announced) + " bytes, more than " +
                                   std::to_string(MAX_INSTALLER_BYTES));
        }
        progress.total.store(announced.value_or(0));
        if (auto failure = stream_body(response, write.get(), progress)) return std::move(*failure);
    }
    if (hooks.downloaded) hooks.downloaded();
    if (!progress.advance(InstallPhase::Downloading, InstallPhase::Verifying)) {
        return download_cancelled();
    }
    UniqueFile read(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!read) return download_failed(system_error("cannot reopen the file"));
    return DownloadedInstaller{std::move(read), std::move(path)};
}

std::optional<RunFailure> verify_installer(const DownloadedInstaller& installer, const ReleaseInfo& release,
                                           std::string_view public_key_text) {
    const SignatureCheck check =
        verify_signature(installer.read.get(), release.signature, release.version, public_key_text);
    if (check == SignatureCheck::Verified) return std::nullopt;
    return RunFailure{failed_outcome(SetupError::SignatureRejected), "signature", std::string(describe(check))};
}

std::variant<CheckedInstaller, RunFailure> check_installer(const ReleaseInfo& release, const HttpClient& client,
                                                          InstallProgress& progress, const InstallHooks& hooks,
                                                          std::string_view public_key_text) {
    auto folder = create_install_folder(hooks);
    if (auto* failure = std::get_if<RunFailure>(&folder)) return std::move(*failure);
    auto& created = std::get<InstallFolder>(folder);
    auto downloaded = download_installer(created, release, client, progress, hooks);
    if (auto* failure = std::get_if<RunFailure>(&downloaded)) return std::move(*failure);
    auto& installer = std::get<DownloadedInstaller>(downloaded);
    if (auto failure = verify_installer(installer, release, public_key_text)) return std::move(*failure);
    if (auto failure = check_publisher(installer.read.get(), installer.path)) return std::move(*failure);
    return CheckedInstaller{std::move(created), std::move(installer)};
}

namespace {

InstallOutcome install(const ReleaseInfo& release, const HttpClient& client, InstallProgress& progress,
                       const InstallHooks& hooks) {
    auto checked = check_installer(release, client, progress, hooks, RELEASE_PUBLIC_KEY);
    if (auto* failure = std::get_if<RunFailure>(&checked)) return failure->outcome;
    auto& installer = std::get<CheckedInstaller>(checked).installer;  // the folder stays until return
    if (hooks.verified) hooks.verified();
    return launch_installer(std::move(installer.read), installer.path, progress);
}

}  // namespace

void run_install(EventPoster poster, ReleaseInfo release, HttpClient client, ProgressHandle progress,
                 InstallHooks hooks) {
    const InstallOutcome outcome = install(release, client, *progress, hooks);
    // The folder is gone by now: the failure texts say the download was deleted.
    std::move(poster).post(InstallFinished{outcome});
}

}  // namespace norveth
