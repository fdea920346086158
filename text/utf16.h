// UTF-8 text to and from the UTF-16 of the Windows API, for the runner, the
// driver and the test support alike.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace text::utf16 {

// Invalid sequences become U+FFFD in either direction.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace text::utf16

#endif
