// How a bench build tells script/bench what it measured: lines of "KEY VALUE" appended to the file that
// the environment variable NORVETH_BENCH_REPORT names. Used by the setup program's bench build and by
// the peer programs it is timed against, so that both are measured by the same clock.
#pragma once

#include <cstdint>
#include <string_view>

namespace norveth::bench_report {

// Microseconds from the creation of this process, as the kernel recorded it, to now on the system's
// precise clock: the loader's and the runtime's start-up count too. -1 when either clock fails.
[[nodiscard]] std::int64_t since_process_start_us();

// Microseconds of CPU time, kernel and user, that the calling thread has used so far; -1 on failure.
[[nodiscard]] std::int64_t thread_cpu_us();

// The process's peak working set in bytes so far; -1 on failure.
[[nodiscard]] std::int64_t peak_working_set();

// Appends "KEY VALUE" and a newline to the report file; each line is written whole, so a reader that
// polls the file sees complete lines. False when no file is named or it cannot be written.
bool add(std::string_view key, std::int64_t value);

}  // namespace norveth::bench_report
