/*
 * Tests the HANDLE overload of verify_signature on fixture files opened with CreateFileW, always
 * with release.pub and version 1.2.3. The tests show that it reads from the handle's current
 * position to its end, leaves the handle open and usable, maps a failing read to ReadError, and
 * rejects a foreign key before moving the file pointer. position reads the pointer back after each
 * check.
 */
#include "verify/signature_win32.h"

#include <gtest/gtest.h>

#include <string>

#include "signature_fixtures.h"
#include "window/win32_handle.h"
#include "window/win32_text.h"

namespace norveth {

namespace {

// Opens a fixture as the install run opens its download for reading, or with other access.
UniqueFile open_fixture(std::string_view name, DWORD access = GENERIC_READ) {
    const auto path = widen(fixture_path(name));
    // A path that cannot be widened yields an empty UniqueFile, which each test stops on with
    // ASSERT_TRUE.
    if (!path) return UniqueFile();
    return UniqueFile(CreateFileW(path->c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

SignatureCheck check(HANDLE file, std::string_view signature = "tabs.minisig") {
    const std::string key = base64(read_fixture("release.pub"));
    return verify_signature(file, base64(read_fixture(signature)), "1.2.3", key);
}

LONGLONG position(HANDLE file) {
    LARGE_INTEGER at{};
    // A zero move from FILE_CURRENT only reports the pointer; the result is not checked, so a
    // failure reads as 0.
    SetFilePointerEx(file, LARGE_INTEGER{}, &at, FILE_CURRENT);
    return at.QuadPart;
}

TEST(VerifySignatureWin32, ReadsTheFileToItsEndAndKeepsTheHandle) {
    const auto file = open_fixture("data.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(check(file.get()), SignatureCheck::Verified);
    // The pointer at the file's size shows that the whole file was read.
    EXPECT_EQ(position(file.get()), static_cast<LONGLONG>(read_fixture("data.bin").size()));
    // Rewound, the same handle verifies again: the check leaves it open and usable.
    ASSERT_TRUE(SetFilePointerEx(file.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN));
    EXPECT_EQ(check(file.get()), SignatureCheck::Verified);
}

TEST(VerifySignatureWin32, StartsAtTheCurrentPosition) {
    const auto file = open_fixture("data.bin");
    ASSERT_TRUE(file);
    LARGE_INTEGER one{};
    one.QuadPart = 1;
    ASSERT_TRUE(SetFilePointerEx(file.get(), one, nullptr, FILE_BEGIN));
    // From byte 1 the first byte is left out of the hash, so the signature fails; the check does
    // not rewind.
    EXPECT_EQ(check(file.get()), SignatureCheck::BadSignature);
}

TEST(VerifySignatureWin32, ChangedFileAndEmptyFile) {
    const auto tampered = open_fixture("tampered.bin");
    const auto empty = open_fixture("empty.bin");
    ASSERT_TRUE(tampered && empty);
    EXPECT_EQ(check(tampered.get()), SignatureCheck::BadSignature);
    // The empty file is checked against the data's signature, not against its own.
    EXPECT_EQ(check(empty.get()), SignatureCheck::BadSignature);
}

TEST(VerifySignatureWin32, ReadFileFailureIsAReadError) {
    // The handle opens, but ReadFile is refused because the data cannot be read through it.
    const auto file = open_fixture("data.bin", FILE_READ_ATTRIBUTES);  // no right to read the data
    ASSERT_TRUE(file);
    EXPECT_EQ(check(file.get()), SignatureCheck::ReadError);
}

TEST(VerifySignatureWin32, ForeignKeyIsRejectedBeforeReading) {
    const auto file = open_fixture("data.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(check(file.get(), "other-key.minisig"), SignatureCheck::ForeignKey);
    // A pointer still at 0 shows that the file was not read.
    EXPECT_EQ(position(file.get()), 0);
}

}  // namespace

}  // namespace norveth
