/*
 * Checks the install rules that need no network or files: the folder name's format, that the
 * folder hash is SipHash of the process id under the given key, and how count_received adds a
 * chunk to the running byte count.
 */
#include "download/install.h"

#include <gtest/gtest.h>

#include <limits>

#include "download/siphash.h"

namespace norveth {

namespace {

TEST(InstallRules, FolderNameIsThePrefixAndSixteenLowercaseHexDigits) {
    EXPECT_EQ(install_folder_name(0), "NorvethSetup-0000000000000000");
    // 0xABCDEF is padded on the left with zeros to sixteen lowercase digits.
    EXPECT_EQ(install_folder_name(0xABCDEF), "NorvethSetup-0000000000abcdef");
    EXPECT_EQ(install_folder_name(std::numeric_limits<std::uint64_t>::max()), "NorvethSetup-ffffffffffffffff");
}

// The process id is hashed as 4 little-endian bytes, and the key decides the name.
TEST(InstallRules, FolderHashIsSipHashOfTheProcessId) {
    std::array<unsigned char, 16> key{};
    for (unsigned i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
    // 0x12345678 laid out lowest byte first.
    const std::array<unsigned char, 4> bytes{0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(install_folder_hash(0x12345678, key), siphash13(bytes, key));
    auto other = key;
    // Flipping one key bit must change the name for the same process id.
    other[0] ^= 1;
    EXPECT_NE(install_folder_hash(0x12345678, key), install_folder_hash(0x12345678, other));
}

TEST(InstallRules, ReceivedCountStopsPastTheLimitAndSaturates) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t count;
        std::size_t bytes;
        std::uint64_t after;
        bool accepted;
    };
    // A count may equal MAX_INSTALLER_BYTES and still be accepted; MAX_INSTALLER_BYTES - 1 plus
    // 65536 moves to the true sum yet is refused; max - 10 plus 65536 sticks at max instead of
    // wrapping.
    const Case cases[] = {
        {0, 65536, 65536, true},
        {MAX_INSTALLER_BYTES - 65536, 65536, MAX_INSTALLER_BYTES, true},
        {MAX_INSTALLER_BYTES, 0, MAX_INSTALLER_BYTES, true},
        {MAX_INSTALLER_BYTES, 1, MAX_INSTALLER_BYTES + 1, false},
        {MAX_INSTALLER_BYTES - 1, 65536, MAX_INSTALLER_BYTES + 65535, false},
        {max - 10, 65536, max, false},
    };
    for (const auto& c : cases) {
        std::uint64_t count = c.count;
        EXPECT_EQ(count_received(count, c.bytes), c.accepted) << c.count << " + " << c.bytes;
        // The count is written back even when the chunk is refused.
        EXPECT_EQ(count, c.after);
    }
}

}  // namespace

}  // namespace norveth
