// UTF-8 helpers for texts that come from outside: the manifest's signature member and the decoded
// signature text.
#pragma once

#include <string_view>

namespace norveth {

// The text without the characters of the Unicode White_Space property at either end (tab, line feed,
// vertical tab, form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). A view into `utf8`. Bytes that are not valid UTF-8 are never taken
// for white space and stop the trimming where they stand.
[[nodiscard]] std::string_view trim_white_space(std::string_view utf8);

// True when the bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace norveth
