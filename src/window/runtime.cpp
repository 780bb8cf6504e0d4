// What the C++ runtime does when it must give up, in the Windows programs: end the process at once.
//
// Our code catches nothing, so an exception from the standard library (a failed allocation, say) ends
// the process through std::terminate. The runtime's default handler would first print the exception's
// demangled type name to a console these programs mostly lack, and carries a whole demangler (about
// 45 KB) for it. Linked into each program as an object file, so that it takes the library's place.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
