/*
 * Provides the bench build's three readings and its report writer. Process age and thread CPU time
 * come from the kernel's FILETIME counters, and the peak working set comes from the process memory
 * counters. add appends one "KEY VALUE" line per call. Each reading returns -1 on failure rather
 * than stopping the caller, so a figure that could not be taken shows as -1 in the report.
 */
#include "window/bench_report_win32.h"

#include <windows.h>
#include <psapi.h>

#include <string>

#include "window/win32_handle.h"

namespace norveth::bench_report {

namespace {

// FILETIME counts 100 ns.
std::int64_t microseconds(const FILETIME& time) {
    // Joins the two 32-bit halves into one unsigned 64-bit tick count before dividing; for
    // example, 25,000,000 ticks of 100 ns become 2,500,000 µs.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) /
           10;
}

// What GetProcessTimes and GetThreadTimes fill in.
struct Times {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
};

}  // namespace

std::int64_t since_process_start_us() {
    // Only `created` is used here; the other three fields are filled because GetProcessTimes takes
    // all four pointers.
    Times times;
    if (!GetProcessTimes(GetCurrentProcess(), &times.created, &times.exited, &times.kernel, &times.user)) return -1;
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    // Both values count from the same FILETIME epoch, so their difference is the process's age.
    return microseconds(now) - microseconds(times.created);
}

std::int64_t thread_cpu_us() {
    Times times;
    if (!GetThreadTimes(GetCurrentThread(), &times.created, &times.exited, &times.kernel, &times.user)) return -1;
    // Kernel and user time are summed, so the thread's time in system calls counts as well.
    return microseconds(times.kernel) + microseconds(times.user);
}

std::int64_t peak_working_set() {
    PROCESS_MEMORY_COUNTERS counters{};
    // `cb` must hold the structure's size before the call.
    counters.cb = sizeof counters;
    // From kernel32, so that a bench build imports nothing its ordinary build does not.
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<std::int64_t>(counters.PeakWorkingSetSize);
}

bool add(std::string_view key, std::int64_t value) {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"NORVETH_BENCH_REPORT", path, MAX_PATH + 1);
    // A result above MAX_PATH is the buffer size the value would need, so a path too long for the
    // buffer counts as no report file.
    if (length == 0 || length > MAX_PATH) return false;
    // FILE_APPEND_DATA alone: every write lands at the end, even if another handle wrote meanwhile.
    const UniqueFile file(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    // The line is built in full first so that it goes out in a single WriteFile.
    const std::string line = std::string(key) + " " + std::to_string(value) + "\n";
    DWORD written = 0;
    return WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
           written == line.size();
}

}  // namespace norveth::bench_report
