// The client's WinHTTP side, for tests: the calls that give a session its settings can be replaced, to
// play a WinHTTP that refuses some of them.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include "download/http.h"

namespace norveth {

struct SessionCalls {
    BOOL(WINAPI* set_option)(HINTERNET, DWORD, LPVOID, DWORD) = WinHttpSetOption;
    BOOL(WINAPI* set_timeouts)(HINTERNET, int, int, int, int) = WinHttpSetTimeouts;
};

// make_http_client with the settings given through `calls`. When any of them is refused, the client
// makes no request at all: every http_get fails with Transport and the refusal's error code.
[[nodiscard]] HttpClient make_http_client(const SessionCalls& calls);

}  // namespace norveth
