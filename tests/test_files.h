// Files the tests read: paths in the build folder as a test program sees them (natively, or under Wine
// through its drive for the Linux root), whole files, and base64 as manifests carry signatures.
#pragma once

#include <sodium.h>

#include <fstream>
#include <string>
#include <string_view>

namespace norveth {

inline std::string host_path(std::string_view linux_path) {
#ifdef _WIN32
    return "Z:" + std::string(linux_path);
#else
    return std::string(linux_path);
#endif
}

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return {};
    std::string text(static_cast<std::size_t>(file.tellg()), '\0');
    file.seekg(0);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// Standard base64 with padding, on one line.
inline std::string base64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

}  // namespace norveth
