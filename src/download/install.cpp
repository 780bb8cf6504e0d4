/*
 * Names the install folder from a keyed hash of the process id, and counts downloaded installer
 * bytes against the size cap.
 */
#include "download/install.h"

#include <limits>

#include "download/siphash.h"

namespace norveth {

std::string install_folder_name(std::uint64_t hash) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string name(INSTALL_FOLDER_PREFIX);
    // Sixteen nibbles, most significant first: hash 0x1f gives fourteen zeros and then "1f".
    for (int shift = 60; shift >= 0; shift -= 4) name += digits[(hash >> shift) & 0xf];
    return name;
}

std::uint64_t install_folder_hash(std::uint32_t process_id, const std::array<unsigned char, 16>& key) {
    // Lowest byte first: id 0x01020304 gives 04 03 02 01.
    const std::array<unsigned char, 4> bytes{
        static_cast<unsigned char>(process_id), static_cast<unsigned char>(process_id >> 8),
        static_cast<unsigned char>(process_id >> 16), static_cast<unsigned char>(process_id >> 24)};
    return siphash13(bytes, key);
}

bool count_received(std::uint64_t& count, std::size_t bytes) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    // Sticks at the maximum instead of wrapping, so a huge count can never wrap back under the
    // cap.
    count = bytes > max - count ? max : count + bytes;
    return count <= MAX_INSTALLER_BYTES;
}

}  // namespace norveth
