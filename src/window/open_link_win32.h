// Opening a web page in the user's browser.
#pragma once

#include <string_view>

namespace norveth {

// Hands `url` to Windows, which opens it with the user's default browser. The body of a thread of its
// own: it may take long and reports nothing; a failure leaves the user free to try again.
void open_link(std::string_view url);

}  // namespace norveth
