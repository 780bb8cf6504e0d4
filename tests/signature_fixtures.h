// The signature fixtures that script/make-signature-fixtures makes with the real minisign tool when the
// build folder is configured, and the base64 form in which the manifest and the build carry them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_files.h"

namespace norveth {

// The fixture's path as the test program sees it.
inline std::string fixture_path(std::string_view name) {
    return host_path(std::string(NORVETH_SIGNATURE_FIXTURES) + "/" + std::string(name));
}

inline std::string read_fixture(std::string_view name) {
    const std::string path = fixture_path(name);
    if (!std::ifstream(path, std::ios::binary)) ADD_FAILURE() << "cannot read the fixture " << path;
    return read_file(path);
}

}  // namespace norveth
