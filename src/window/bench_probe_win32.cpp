#include "window/bench_probe_win32.h"

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "window/bench_report_win32.h"

namespace norveth::bench_probe {

namespace {

struct Probe {
    bool drawn = false;
    bool ready = false;
    bool installing = false;
    bool determinate = false;
    bool download_ended = false;
    std::int64_t determinate_paints = 0;
    // What a determinate frame can show that differs from the one before: a repaint that shows the
    // same pair again was not needed.
    std::set<std::pair<std::uint16_t, std::string>> shown;
};

Probe& probe() {
    static Probe the_probe;
    return the_probe;
}

// A moment the bench takes differences between: the wall clock and the UI thread's CPU time.
void moment(std::string_view name) {
    const std::string key(name);
    bench_report::add(key + "_wall_us", bench_report::since_process_start_us());
    bench_report::add(key + "_cpu_us", bench_report::thread_cpu_us());
}

// The idle Ready screen is measured from a second after it first shows: the start-up's last work (the
// manifest worker's end, the window's activation and the repaint that may follow) is not idling.
constexpr UINT SETTLE_MS = 1000;

void CALLBACK settled(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    moment("idle");
}

}  // namespace

void frame_drawn(const WindowModel& model) {
    Probe& p = probe();
    if (!std::exchange(p.drawn, true)) bench_report::add("first_frame_us", bench_report::since_process_start_us());
    if (std::holds_alternative<screen::Ready>(model.screen) && !std::exchange(p.ready, true)) {
        moment("ready");
        (void)SetTimer(nullptr, 0, SETTLE_MS, settled);  // a thread timer: DispatchMessage calls `settled`
    }
    const Progress progress = progress_of(model);
    if (progress.kind == Progress::Kind::Determinate) {
        p.determinate = true;
        ++p.determinate_paints;
        p.shown.emplace(progress.permille, status_text(model));
    } else if (p.determinate && !std::exchange(p.download_ended, true)) {
        moment("download_end");
    }
}

// Taken before the press's own repaint, so that the idle Ready screen's figure holds only idling.
void dispatching(const WindowCommand& command) {
    if (std::holds_alternative<command::StartInstall>(command) && !std::exchange(probe().installing, true)) {
        moment("install");
    }
}

void exiting() {
    const Probe& p = probe();
    bench_report::add("determinate_paints", p.determinate_paints);
    bench_report::add("determinate_shown", static_cast<std::int64_t>(p.shown.size()));
    bench_report::add("peak_working_set", bench_report::peak_working_set());
}

}  // namespace norveth::bench_probe
