// Whole install runs under Wine against the local release server, with real signed installers: every
// outcome, the cancel points, the size limit, the private folder and the locked file.
#include "download/install_win32.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "build_config.h"
#include "test_files.h"
#include "test_servers.h"
#include "window/win32_text.h"

namespace norveth {

namespace {

bool exists(const std::string& path) {
    return GetFileAttributesW(widen(path)->c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What a run left to be seen: its outcome, and whether its folder was gone when the event was posted.
struct Seen {
    std::string folder;
    bool folder_gone_at_event = false;
    int events = 0;

    static void notify(std::uintptr_t target) {
        auto* seen = reinterpret_cast<Seen*>(target);
        ++seen->events;
        seen->folder_gone_at_event = !seen->folder.empty() && !exists(seen->folder);
    }
};

const std::string fixtures = host_path(NORVETH_INSTALLER_FIXTURES);

class InstallRun : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped()) return;
        CreateDirectoryW(widen(servers.root + "/installers")->c_str(), nullptr);
        for (const char* name : {"signed.exe", "unsigned.exe", "not-a-program.exe"}) {
            servers.serve(std::string("/installers/") + name, read_file(fixtures + "/" + name));
        }
        servers.serve("/installers/empty.exe", "");
        record = servers.root + "/installer-record.txt";
        DeleteFileW(widen(record)->c_str());
        SetEnvironmentVariableW(L"NORVETH_TEST_INSTALLER_RECORD", widen(record)->c_str());
        SetEnvironmentVariableW(L"NORVETH_TEST_INSTALLER_EXIT", nullptr);
    }

    ReleaseInfo release(const std::string& path, const std::string& version = "1.2.3",
                        const std::string& signed_by = "signed.exe") {
        return {version, servers.url(path), base64(read_file(fixtures + "/" + signed_by + ".minisig"))};
    }

    // Runs the whole install and returns its outcome; `seen` tells about its folder.
    InstallOutcome run(const ReleaseInfo& info, InstallHooks hooks = {}) {
        auto [sender, receiver] = make_mailbox<SetupEvent>();
        auto chained = hooks.folder_created;
        hooks.folder_created = [this, chained](const std::string& folder) {
            seen.folder = folder;
            if (chained) chained(folder);
        };
        run_install(EventPoster(sender.clone(), {Seen::notify, reinterpret_cast<std::uintptr_t>(&seen)}),
                    info, client, progress, std::move(hooks));
        const auto event = receiver.try_receive();
        EXPECT_TRUE(event);
        EXPECT_FALSE(receiver.try_receive()) << "one run, one event";
        return event ? std::get<InstallFinished>(*event).outcome : InstallOutcome::Cancelled;
    }

    Seen seen;
    std::string record;
    ProgressHandle progress = std::make_shared<InstallProgress>();
};

TEST_F(InstallRun, InstallsTheSignedReleaseWithItsFixedCommandLine) {
    EXPECT_EQ(run(release("/installers/signed.exe")), InstallOutcome::Installed);
    EXPECT_TRUE(seen.folder_gone_at_event);
    EXPECT_EQ(progress->phase.load(), InstallPhase::Installing);
    EXPECT_EQ(progress->downloaded.load(), read_file(std::string(fixtures) + "/signed.exe").size());
    EXPECT_EQ(progress->total.load(), progress->downloaded.load());

    const std::string lines = read_file(record);
    const auto first_end = lines.find('\n');
    ASSERT_NE(first_end, std::string::npos) << "the installer did not run";
    const std::string command_line = lines.substr(0, first_end);
    EXPECT_TRUE(command_line.ends_with(" /S /R")) << command_line;
    EXPECT_NE(command_line.find("NorvethInstaller.exe"), std::string::npos) << command_line;
    EXPECT_NE(command_line.find(seen.folder.substr(seen.folder.rfind('\\') + 1)), std::string::npos);
    // The installer's working directory is its own folder, not ours.
    std::string directory = lines.substr(first_end + 1);
    if (directory.ends_with("\n")) directory.pop_back();
    if (directory.ends_with('\\')) directory.pop_back();
    EXPECT_EQ(directory, seen.folder);
}

TEST_F(InstallRun, EachFailureKind) {
    struct Case {
        const char* name;
        ReleaseInfo info;
        const wchar_t* exit_code;
        InstallOutcome outcome;
    };
    const Case cases[] = {
        {"installer exits with 3", release("/installers/signed.exe"), L"3", failed_outcome(SetupError::InstallerFailed)},
        {"installer exits with -1", release("/installers/signed.exe"), L"-1", failed_outcome(SetupError::InstallerFailed)},
        {"no Authenticode signature", release("/installers/unsigned.exe", "1.2.3", "unsigned.exe"), nullptr,
         failed_outcome(SetupError::PublisherRejected)},
        {"Windows refuses to start it", release("/installers/not-a-program.exe", "1.2.3", "not-a-program.exe"),
         nullptr, failed_outcome(SetupError::LaunchFailed)},
        {"another version", release("/installers/signed.exe", "1.2.4"), nullptr,
         failed_outcome(SetupError::SignatureRejected)},
        {"signature of another file", release("/installers/signed.exe", "1.2.3", "unsigned.exe"), nullptr,
         failed_outcome(SetupError::SignatureRejected)},
        {"empty body", release("/installers/empty.exe"), nullptr, failed_outcome(SetupError::SignatureRejected)},
        {"not found", release("/installers/missing.exe"), nullptr, failed_outcome(SetupError::DownloadFailed)},
        {"redirect", release("/~redirect=302/installers/signed.exe"), nullptr, failed_outcome(SetupError::DownloadFailed)},
        {"connection cut", release("/~cut=1000/installers/signed.exe"), nullptr, failed_outcome(SetupError::DownloadFailed)},
        {"untrusted certificate", {"1.2.3", servers.url("/installers/signed.exe", servers.unknown_ca), "c2ln"},
         nullptr, failed_outcome(SetupError::DownloadFailed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetEnvironmentVariableW(L"NORVETH_TEST_INSTALLER_EXIT", c.exit_code);
        progress = std::make_shared<InstallProgress>();
        seen = {};
        EXPECT_EQ(static_cast<int>(run(c.info)), static_cast<int>(c.outcome));
        EXPECT_TRUE(seen.folder_gone_at_event);
    }
}

TEST_F(InstallRun, AnnouncedSizeLimitIsInclusive) {
    // Exactly the limit is taken (the body then ends early, a lost connection); one more byte is refused
    // before any body byte is read.
    EXPECT_EQ(run(release("/~length=536870912/installers/signed.exe")), failed_outcome(SetupError::DownloadFailed));
    EXPECT_EQ(progress->total.load(), 536870912u);
    EXPECT_GT(progress->downloaded.load(), 0u);
    EXPECT_TRUE(seen.folder_gone_at_event);

    progress = std::make_shared<InstallProgress>();
    EXPECT_EQ(run(release("/~length=536870913/installers/signed.exe")), failed_outcome(SetupError::DownloadFailed));
    EXPECT_EQ(progress->total.load(), 0u);
    EXPECT_EQ(progress->downloaded.load(), 0u);
    EXPECT_TRUE(seen.folder_gone_at_event);
}

TEST_F(InstallRun, BodyWithoutLengthLeavesTotalAtZero) {
    EXPECT_EQ(run(release("/~chunked/installers/signed.exe")), InstallOutcome::Installed);
    EXPECT_EQ(progress->total.load(), 0u);
    EXPECT_EQ(progress->downloaded.load(), read_file(std::string(fixtures) + "/signed.exe").size());
}

// Without a Content-Length the running count is the only limit: a body one byte over it fails at the
// read that crosses it, whose bytes are never written. (The count does not care how the body is framed;
// a body of exactly the limit would cost as much again and is left to install_rules_test.cpp.)
TEST_F(InstallRun, RunningSizeLimitWithoutLength) {
    EXPECT_EQ(run(release("/~size=536870913,chunked/installers/big.exe")), failed_outcome(SetupError::DownloadFailed));
    EXPECT_EQ(progress->total.load(), 0u);
    EXPECT_LE(progress->downloaded.load(), MAX_INSTALLER_BYTES);
    EXPECT_GT(progress->downloaded.load(), MAX_INSTALLER_BYTES - CHUNK_SIZE);
    EXPECT_TRUE(seen.folder_gone_at_event);
}

TEST_F(InstallRun, CancelAtEachPoint) {
    const auto cancel = [this] { progress->phase = InstallPhase::Cancelling; };
    struct Case {
        const char* name;
        bool before_start;
        InstallHooks hooks;
    };
    const Case cases[] = {
        {"before the first read", true, {}},
        {"after the last chunk, before verifying", false, {std::nullopt, {}, cancel, {}}},
        {"during verification", false, {std::nullopt, {}, {}, cancel}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        progress = std::make_shared<InstallProgress>();
        seen = {};
        if (c.before_start) cancel();
        EXPECT_EQ(run(release("/installers/signed.exe"), c.hooks), InstallOutcome::Cancelled);
        EXPECT_TRUE(seen.folder_gone_at_event);
        EXPECT_FALSE(exists(record)) << "the installer must not start";
    }
}

// A cancel reaches the run while it waits on the network: in the middle of a trickling body (the bytes
// counted chunk by chunk up to then), on a body that has stopped, and on a head held back; and while the
// body flows at full speed, before the next read. The window waits 10 s for a cancelled run; the run
// ends well within that, its folder gone, and at most the read under way is counted after the cancel.
TEST_F(InstallRun, CancelReachesAWaitingRequest) {
    struct Case {
        const char* name;
        std::string path;
        std::uint64_t cancel_at;  // bytes downloaded when the cancel comes
        bool waiting;             // the server sends nothing more meanwhile: the count stops exactly there
    };
    const Case cases[] = {
        {"trickling body", "/~trickle=0.2,size=1000/installers/slow.exe", 5, true},
        {"body stalled after some chunks", "/~stall=200000,size=300000/installers/stalled.exe", 200000, true},
        {"head held back", "/~gate=never-opened/installers/signed.exe", 0, true},
        {"body flowing", "/~size=536870912/installers/flowing.exe", 1 << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        progress = std::make_shared<InstallProgress>();
        seen = {};
        InstallOutcome outcome = InstallOutcome::Installed;
        std::thread runner([&] { outcome = run(release(c.path)); });

        std::vector<std::uint64_t> counts{0};
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (counts.back() < c.cancel_at && std::chrono::steady_clock::now() < give_up) {
            const std::uint64_t now = progress->downloaded.load();
            if (now != counts.back()) counts.push_back(now);
            Sleep(1);
        }
        if (c.cancel_at == 0) Sleep(1000);  // the request is sent and waits for its head
        const auto cancelled = std::chrono::steady_clock::now();
        const bool accepted = progress->request_cancel();
        const std::uint64_t at_cancel = progress->downloaded.load();
        runner.join();  // GoogleTest's checks stay on one thread at a time
        EXPECT_TRUE(accepted);

        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5));
        EXPECT_EQ(outcome, InstallOutcome::Cancelled);
        EXPECT_TRUE(seen.folder_gone_at_event);
        EXPECT_LE(progress->downloaded.load() - at_cancel, CHUNK_SIZE) << "the download went on after the cancel";
        if (c.waiting) {
            EXPECT_EQ(counts.back(), c.cancel_at);
        } else {
            EXPECT_GE(counts.back(), c.cancel_at);
        }
        // One byte every 0.2 s: every count the run stores is seen.
        if (c.path.starts_with("/~trickle")) {
            EXPECT_EQ(counts.size(), c.cancel_at + 1) << "grew by one read at a time";
        }
    }
}

// A cancel that races with the run's commitment to install is never lost: either it lands first and
// the installer never starts, or the advance to Installing lands first and the cancel is refused while
// the installer runs. The cancel comes from another thread as the run reaches its launch; by turns one
// side waits for the other, so that both orders are sure to occur, and in the other rounds they race.
TEST_F(InstallRun, CancelRacingTheLaunchIsNeverLost) {
    enum class Lead { Cancel, Launch, Race };
    int cancelled = 0;
    int refused = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Lead lead = static_cast<Lead>(round % 3);
        progress = std::make_shared<InstallProgress>();
        seen = {};
        DeleteFileW(widen(record)->c_str());
        std::atomic<bool> at_launch{false};
        const auto wait_for = [](const std::function<bool()>& done) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!done() && std::chrono::steady_clock::now() < give_up) SwitchToThread();
        };
        InstallHooks hooks;
        hooks.verified = [&] {
            at_launch = true;
            if (lead == Lead::Cancel) wait_for([&] { return progress->cancel_requested(); });
        };
        InstallOutcome outcome = InstallOutcome::Cancelled;
        std::thread runner([&] { outcome = run(release("/installers/signed.exe"), hooks); });
        wait_for([&] { return at_launch.load(); });
        if (lead == Lead::Launch) wait_for([&] { return progress->phase.load() == InstallPhase::Installing; });
        const bool accepted = progress->request_cancel();
        runner.join();

        EXPECT_TRUE(seen.folder_gone_at_event);
        if (accepted) {
            ++cancelled;
            EXPECT_EQ(outcome, InstallOutcome::Cancelled);
            EXPECT_EQ(progress->phase.load(), InstallPhase::Cancelling);
            EXPECT_FALSE(exists(record)) << "the installer started after an accepted cancel";
        } else {
            ++refused;
            EXPECT_EQ(outcome, InstallOutcome::Installed);
            EXPECT_EQ(progress->phase.load(), InstallPhase::Installing);
            EXPECT_TRUE(exists(record)) << "a refused cancel, but no installer";
        }
    }
    RecordProperty("cancelled", cancelled);
    RecordProperty("refused", refused);
    EXPECT_GT(cancelled, 0) << "no cancel ever won";
    EXPECT_GT(refused, 0) << "the launch never won";
}

// Whatever stands at the installer's name when the run gets there (only the user's own processes could
// have put it into the private folder) is never opened, overwritten or run: the download fails before
// its request is made, and the folder goes with the file.
TEST_F(InstallRun, FileAlreadyAtTheInstallersName) {
    InstallHooks hooks;
    hooks.folder_created = [](const std::string& folder) {
        std::ofstream(folder + "\\" + std::string(INSTALLER_FILE_NAME)) << "planted";
    };
    InstallProgress alone;
    const auto checked = check_installer(release("/installers/signed.exe?planted"), client, alone, hooks,
                                         RELEASE_PUBLIC_KEY);
    ASSERT_TRUE(std::holds_alternative<RunFailure>(checked));
    const auto& failure = std::get<RunFailure>(checked);
    EXPECT_EQ(failure.outcome, failed_outcome(SetupError::DownloadFailed));
    EXPECT_EQ(failure.step, "download");
    EXPECT_EQ(failure.reason, "cannot create the file (" + std::to_string(ERROR_FILE_EXISTS) + ")");

    EXPECT_EQ(run(release("/installers/signed.exe?planted"), hooks), failed_outcome(SetupError::DownloadFailed));
    EXPECT_TRUE(seen.folder_gone_at_event);
    EXPECT_FALSE(exists(record));
    EXPECT_EQ(progress->phase.load(), InstallPhase::Downloading);
    EXPECT_EQ(get_body(servers.url("/~requests")).find("planted"), std::string::npos) << "the request was made";
}

// The installer body has no time limit, but 30 s without a byte ends the download.
TEST_F(InstallRun, StalledDownloadFails) {
    EXPECT_EQ(run(release("/~stall=100000/installers/signed.exe")), failed_outcome(SetupError::DownloadFailed));
    EXPECT_EQ(progress->downloaded.load(), 100000u);
    EXPECT_TRUE(seen.folder_gone_at_event);
}

// The folder's DACL as the run set it: whether it is protected from inheritance, and who is let in.
struct FolderAccess {
    bool protected_dacl = false;
    bool inherited_entries = false;
    std::vector<WELL_KNOWN_SID_TYPE> known;  // SYSTEM and Administrators, in the order found
    bool user = false;                       // the current user
    std::size_t entries = 0;
};

FolderAccess folder_access(const std::string& folder) {
    FolderAccess access;
    DWORD size = 0;
    const auto path = *widen(folder);
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<BYTE> descriptor(size);
    if (size == 0 || !GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size)) {
        return access;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor.data(), &control, &revision);
    access.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) || !present || !dacl) return access;

    BYTE user_buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD user_size = 0;
    HANDLE raw_token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token);
    const UniqueKernelHandle token(raw_token);
    GetTokenInformation(token.get(), TokenUser, user_buffer, sizeof user_buffer, &user_size);
    const PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;

    access.entries = dacl->AceCount;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Header.AceFlags & INHERITED_ACE) access.inherited_entries = true;
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (EqualSid(sid, user)) access.user = true;
        for (const auto type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
            BYTE known[SECURITY_MAX_SID_SIZE];
            DWORD known_size = sizeof known;
            if (CreateWellKnownSid(type, nullptr, known, &known_size) && EqualSid(sid, known)) {
                access.known.push_back(type);
            }
        }
    }
    return access;
}

// The folder lets in only the user, SYSTEM and Administrators, whatever the temporary directory lets
// in; and while the run holds it, it can be neither renamed nor replaced, so a swap (for another
// folder, or a link to one) can neither redirect the launch nor cost another folder a file.
TEST_F(InstallRun, FolderIsPrivateAndCannotBeSwapped) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::string sentinel = narrow(temp) + "NorvethSentinel";
    CreateDirectoryW(widen(sentinel)->c_str(), nullptr);
    for (const char* name : {"keep.txt", "NorvethInstaller.exe"}) std::ofstream(sentinel + "\\" + name) << "keep";

    FolderAccess access;
    bool renamed = false;
    InstallHooks hooks;
    hooks.verified = [&] {
        access = folder_access(seen.folder);
        renamed = MoveFileExW(widen(seen.folder)->c_str(), widen(seen.folder + "-moved")->c_str(), 0) != FALSE;
        // What a swap would go on with: another folder under the run's folder name.
        if (renamed) MoveFileExW(widen(sentinel)->c_str(), widen(seen.folder)->c_str(), 0);
    };
    const InstallOutcome outcome = run(release("/installers/signed.exe"), hooks);
    const std::string swapped_in = renamed ? seen.folder : sentinel;
    const bool sentinel_whole = read_file(swapped_in + "\\keep.txt") == "keep" &&
                                read_file(swapped_in + "\\NorvethInstaller.exe") == "keep";
    // Put back whatever the swap moved, before anything is checked.
    if (renamed) {
        MoveFileExW(widen(seen.folder)->c_str(), widen(sentinel)->c_str(), 0);
        MoveFileExW(widen(seen.folder + "-moved")->c_str(), widen(seen.folder)->c_str(), 0);
        std::ofstream(seen.folder + "\\x");
        for (const char* name : {"\\x", "\\NorvethInstaller.exe"}) DeleteFileW(widen(seen.folder + name)->c_str());
        RemoveDirectoryW(widen(seen.folder)->c_str());
    }
    for (const char* name : {"\\keep.txt", "\\NorvethInstaller.exe"}) DeleteFileW(widen(sentinel + name)->c_str());
    RemoveDirectoryW(widen(sentinel)->c_str());

    EXPECT_FALSE(renamed) << "the folder could be renamed while the run held it";
    EXPECT_TRUE(sentinel_whole) << "the run's clean-up cost another folder its files";
    EXPECT_EQ(outcome, InstallOutcome::Installed);
    // Wine answers every query of a file's DACL with one made from its Unix permissions, whatever was
    // set: the folder's own access can only be seen on Windows.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        RecordProperty("folder_access", "not visible under Wine");
        return;
    }
    EXPECT_TRUE(access.protected_dacl) << "the folder inherits its temporary directory's access";
    EXPECT_FALSE(access.inherited_entries);
    EXPECT_TRUE(access.user);
    EXPECT_EQ(access.known, (std::vector<WELL_KNOWN_SID_TYPE>{WinLocalSystemSid, WinBuiltinAdministratorsSid}));
    EXPECT_EQ(access.entries, 3u);
}

TEST_F(InstallRun, ExistingFolderIsLeftAsItWas) {
    const std::array<unsigned char, 16> key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::string folder = narrow(temp) + install_folder_name(install_folder_hash(GetCurrentProcessId(), key));
    ASSERT_TRUE(CreateDirectoryW(widen(folder)->c_str(), nullptr));
    const std::string theirs = folder + "\\theirs.txt";
    std::ofstream(theirs) << "keep";

    InstallHooks hooks;
    hooks.folder_key = key;
    EXPECT_EQ(run(release("/installers/signed.exe"), hooks), failed_outcome(SetupError::DownloadFailed));
    EXPECT_TRUE(seen.folder.empty()) << "no folder of its own";
    EXPECT_EQ(read_file(theirs), "keep");
    DeleteFileW(widen(theirs)->c_str());
    RemoveDirectoryW(widen(folder)->c_str());
}

// While the run holds the verified file, another process can neither write it nor delete it.
TEST_F(InstallRun, VerifiedFileIsLockedAgainstOtherProcesses) {
    DWORD probe_exit = 99;
    InstallHooks hooks;
    hooks.verified = [&] {
        std::wstring command = L"\"" + *widen(host_path(NORVETH_TEST_INSTALLER)) + L"\" --probe \"" +
                               *widen(seen.folder) + L"\\NorvethInstaller.exe\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            const UniqueKernelHandle thread(process.hThread);
            const UniqueKernelHandle child(process.hProcess);
            WaitForSingleObject(child.get(), INFINITE);
            GetExitCodeProcess(child.get(), &probe_exit);
        }
    };
    EXPECT_EQ(run(release("/installers/signed.exe"), hooks), InstallOutcome::Installed);
    EXPECT_EQ(probe_exit, 0u) << "1: the file could be opened for writing or deleted";
}

}  // namespace

}  // namespace norveth
