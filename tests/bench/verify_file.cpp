// Checks a file's minisign signature as the install run does, for script/bench to time against
// minisign itself: verify_signature over the file through a 64 KiB read loop.
//   verify-file-bench FILE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION
// Exit code: 0 when the signature is verified, 1 when it is not, 2 when an input cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "verify/signature.h"
#include "test_files.h"

namespace norveth {
namespace {

// A small file whole: the key or the signature.
std::optional<std::string> read_text(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return std::nullopt;
    std::string text;
    char piece[4096];
    while (const std::size_t count = std::fread(piece, 1, sizeof piece, file)) text.append(piece, count);
    const bool complete = std::feof(file) != 0;
    std::fclose(file);
    if (!complete) return std::nullopt;
    return text;
}


int verify_main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: verify-file-bench FILE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION\n");
        return 2;
    }
    const auto signature = read_text(argv[2]);
    const auto key = read_text(argv[3]);
    const int file = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (!signature || !key || file < 0) {
        std::fprintf(stderr, "verify-file-bench: cannot read the inputs\n");
        return 2;
    }
    const ReadSome read = [file](std::span<unsigned char> buffer) -> std::optional<std::size_t> {
        for (;;) {
            const ssize_t count = ::read(file, buffer.data(), buffer.size());
            if (count >= 0) return static_cast<std::size_t>(count);
            if (errno != EINTR) return std::nullopt;
        }
    };
    const SignatureCheck check = verify_signature(read, base64(*signature), argv[4], base64(*key));
    close(file);
    if (check != SignatureCheck::Verified) {
        const std::string_view why = describe(check);
        std::fprintf(stderr, "verify-file-bench: %.*s\n", static_cast<int>(why.size()), why.data());
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace norveth

int main(int argc, char** argv) { return norveth::verify_main(argc, argv); }
