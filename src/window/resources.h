// Ids of the setup program's own resources, shared by the resource script (src/window/resources.rc.in)
// and the code that loads them. The script sees only the macro; windres defines RC_INVOKED.
#pragma once

#define NORVETH_LOGO_ID 101

#ifndef RC_INVOKED
namespace norveth {

// RCDATA: the logo SVG (assets/logo.svg), byte for byte.
inline constexpr int LOGO_RESOURCE = NORVETH_LOGO_ID;

}  // namespace norveth
#endif
