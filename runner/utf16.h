// UTF-8 text to and from the UTF-16 of the Windows API. It sits in the runner,
// the lowest layer, because the runner (platform-win32.cpp) needs it too; its
// main user is the driver's process-win32.cpp, and the test support uses it.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace runner::utf16 {

// Invalid sequences become U+FFFD in either direction.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace runner::utf16

#endif
