#include "verify/sodium_ready.h"

#include <sodium.h>

#ifdef SODIUM_STATIC
// libsodium's own start-up steps for BLAKE2b. sodium_init would also select implementations of every
// other primitive, which keeps all of them (password hashing, stream ciphers, X25519...) in a static
// link; the signature check needs the CPU's features and the fastest BLAKE2b only. Ed25519 and SHA-512
// have no run-time choice. Both are part of the library's build, version 1.0.18.
extern "C" int _sodium_runtime_get_cpu_features(void);
extern "C" int _crypto_generichash_blake2b_pick_best_implementation(void);
#endif

namespace norveth {

bool sodium_ready() {
#ifdef SODIUM_STATIC
    // The features' result says only whether the CPU is an ARM one; sodium_init ignores it too.
    static const bool ready = (_sodium_runtime_get_cpu_features(),
                               _crypto_generichash_blake2b_pick_best_implementation() == 0);
#else
    // Safe from several threads and more than once.
    static const bool ready = sodium_init() >= 0;
#endif
    return ready;
}

}  // namespace norveth
