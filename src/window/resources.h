// Resource ids of the program's embedded assets, shared by the resource script and the code.
#pragma once

#define NORVETH_LOGO_RESOURCE 101

#ifdef __cplusplus
namespace norveth {
inline constexpr int LOGO_RESOURCE = NORVETH_LOGO_RESOURCE;
}  // namespace norveth
#endif
