// Test rig: stands in for the browser. The end-to-end tests register it in their Wine prefix as the
// command that opens https addresses,
//   "Z:\...\link-recorder.exe" "RECORD" "%1"
// and it appends the address it was given, one line each, to the file RECORD. Exits 0 when the line was
// written, 1 when it could not be, 2 on any other command line.
#include <windows.h>

#include <cstdio>
#include <string>

#include "window/win32_text.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    FILE* file = _wfopen(argv[1], L"ab");
    if (file == nullptr) return 1;
    // One write per line, so that two recorders started at once do not interleave their lines.
    const std::string line = norveth::narrow(argv[2]) + "\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
