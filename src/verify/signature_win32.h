// The minisign check of a downloaded file read through a Windows file handle.
#pragma once

#include <windows.h>

#include <string_view>

#include "verify/signature.h"

namespace norveth {

// verify_signature over the bytes of `file` from its current position to its end, read with ReadFile.
// The handle stays open and is left at the end of the file; the caller rewinds it when it needs to.
[[nodiscard]] SignatureCheck verify_signature(HANDLE file, std::string_view signature_text,
                                              std::string_view version, std::string_view public_key_text);

}  // namespace norveth
