// Ids of the setup program's own resources, shared by the resource script (src/window/resources.rc.in)
// and the code that loads them. The script sees only the macro; windres defines RC_INVOKED.
#pragma once

#define NORVETH_LOGO_ID 101
#define NORVETH_NOTICES_ID 102

#ifndef RC_INVOKED
namespace norveth {

// RCDATA: the logo SVG (assets/logo.svg), byte for byte.
inline constexpr int LOGO_RESOURCE = NORVETH_LOGO_ID;
// RCDATA: the licence notices of what the program links, UTF-8 text with LF line ends, made by the
// build (script/lib/notices.py); not terminated, its size is the resource's.
inline constexpr int NOTICES_RESOURCE = NORVETH_NOTICES_ID;

}  // namespace norveth
#endif
