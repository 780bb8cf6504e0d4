// What the setup program's bench build measures of its own window, for script/bench: the first frame,
// the UI thread's CPU time around the idle Ready screen and the download (at the moments "ready",
// "idle", "install" and "download_end"), the repaints while the
// download's progress is determinate, and the process's peak working set. Ordinary builds compile every
// call away; NORVETH_BENCH (a bench build of the window library) turns them on. The figures go to the
// report file of bench_report_win32.h. UI thread only.
#pragma once

#include "window/model.h"

namespace norveth::bench_probe {

#ifdef NORVETH_BENCH
// A frame of `model` reached the screen.
void frame_drawn(const WindowModel& model);
// The window is about to carry out `command`.
void dispatching(const WindowCommand& command);
// The message loop has ended and the workers are done or abandoned.
void exiting();
#else
inline void frame_drawn(const WindowModel&) {}
inline void dispatching(const WindowCommand&) {}
inline void exiting() {}
#endif

}  // namespace norveth::bench_probe
