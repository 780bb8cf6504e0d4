// The signature fixtures that script/make-signature-fixtures makes with the real minisign tool when the
// build folder is configured, and the base64 form in which the manifest and the build carry them.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

// The fixture's path as the test program sees it.
inline std::string fixture_path(std::string_view name) {
    std::string path = std::string(NORVETH_SIGNATURE_FIXTURES) + "/" + std::string(name);
#ifdef _WIN32
    path = "Z:" + path;  // Wine's drive for the Linux root
#endif
    return path;
}

inline std::string read_fixture(std::string_view name) {
    const std::string path = fixture_path(name);
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) ADD_FAILURE() << "cannot read the fixture " << path;
    return text.str();
}

// Standard base64 with padding, on one line.
inline std::string base64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}
