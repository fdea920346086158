/*
 * Converts between UTF-8 and UTF-16 with the Windows conversion functions, each in two calls: the
 * first, given no buffer, measures the result, and the second fills a string of exactly that size.
 */
#include "text/utf16.h"

#include <windows.h>

namespace text::utf16 {

std::wstring widen(std::string_view text) {
  // Empty input returns at once, because a zero length makes the conversion calls fail.
  if (text.empty())
    return {};
  const int length = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty())
    return {};
  const int length = static_cast<int>(text.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

}  // namespace text::utf16
