/*
 * Computes keyed SipHash over a byte span. The 16-byte key is read as two little-endian words that
 * seed the four-word State. Each whole 8-byte block, then one padded last block, goes through
 * State::absorb with Compression rounds. Finalization more rounds then mix the state, and its four
 * words are folded into one 64-bit result. Only the <1, 3> and <2, 4> forms are emitted here.
 */
#include "download/siphash.h"

#include <bit>
#include <cstddef>

namespace norveth {

namespace {

// Up to 8 bytes as a little-endian number.
std::uint64_t load_le(std::span<const unsigned char> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
    return value;
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    template <int Rounds>
    void absorb(std::uint64_t block) {
        v3 ^= block;
        for (int i = 0; i < Rounds; ++i) round();
        v0 ^= block;
    }
};

}  // namespace

template <int Compression, int Finalization>
std::uint64_t siphash(std::span<const unsigned char> data, const std::array<unsigned char, 16>& key) {
    const std::uint64_t k0 = load_le(std::span(key).first(8));
    const std::uint64_t k1 = load_le(std::span(key).last(8));
    State s{k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d, k0 ^ 0x6c7967656e657261,
            k1 ^ 0x7465646279746573};

    // For 11 bytes, whole is 8: one block is absorbed in the loop and 3 bytes remain. The last
    // block holds those bytes at its low end and 0x0B in its top byte; for empty data the loop is
    // skipped and the last block is 0.
    const std::size_t whole = data.size() - data.size() % 8;
    for (std::size_t at = 0; at < whole; at += 8) s.absorb<Compression>(load_le(data.subspan(at, 8)));
    // The last block: the remaining bytes, and the length's low byte at the top.
    const std::uint64_t last = load_le(data.subspan(whole)) |
                               (std::uint64_t{data.size() & 0xff} << 56);
    s.absorb<Compression>(last);

    // Flipping the low 8 bits of v2 before the finalization rounds is the SipHash step that sets
    // them apart from the compression rounds.
    s.v2 ^= 0xff;
    for (int i = 0; i < Finalization; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template std::uint64_t siphash<1, 3>(std::span<const unsigned char>, const std::array<unsigned char, 16>&);
template std::uint64_t siphash<2, 4>(std::span<const unsigned char>, const std::array<unsigned char, 16>&);

}  // namespace norveth
