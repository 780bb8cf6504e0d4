#include "verify/signature_win32.h"

#include <algorithm>
#include <limits>

namespace norveth {

SignatureCheck verify_signature(HANDLE file, std::string_view signature_text, std::string_view version,
                                std::string_view public_key_text) {
    // ReadFile on a synchronous handle either completes or fails: there is no interrupted read to retry,
    // so every failure is a read error.
    const ReadSome read = [file](std::span<unsigned char> buffer) -> std::optional<std::size_t> {
        const auto size = static_cast<DWORD>(
            std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
        DWORD count = 0;
        if (!ReadFile(file, buffer.data(), size, &count, nullptr)) return std::nullopt;
        return count;
    };
    return verify_signature(read, signature_text, version, public_key_text);
}

}  // namespace norveth
