// SipHash, the keyed hash of the install folder's name.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace norveth {

// SipHash with `Compression` rounds per 8-byte block and `Finalization` rounds at the end, 64-bit
// output, the reference's little-endian reading of key, message and length. Defined for <1, 3> and
// <2, 4>; the second is the reference variant whose published vectors cross-check the code.
template <int Compression, int Finalization>
[[nodiscard]] std::uint64_t siphash(std::span<const unsigned char> data,
                                    const std::array<unsigned char, 16>& key);

extern template std::uint64_t siphash<1, 3>(std::span<const unsigned char>,
                                            const std::array<unsigned char, 16>&);
extern template std::uint64_t siphash<2, 4>(std::span<const unsigned char>,
                                            const std::array<unsigned char, 16>&);

// SipHash-1-3: enough for a name that must not be foreseen, and the variant Rust's hash tables use.
[[nodiscard]] inline std::uint64_t siphash13(std::span<const unsigned char> data,
                                             const std::array<unsigned char, 16>& key) {
    return siphash<1, 3>(data, key);
}

}  // namespace norveth
