// Getting libsodium ready for the signature check.
#pragma once

namespace norveth {

// Prepares the library once, from any thread; false when it cannot be used. Only what the check calls
// is prepared where the library is linked statically, so that the program does not carry the rest.
[[nodiscard]] bool sodium_ready();

}  // namespace norveth
