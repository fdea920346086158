#pragma once

#include <string>
#include <string_view>

namespace driver {

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The same for bytes it may take over: valid ones come back as they are, in
// the same buffer, so that a large text is decoded without a copy.
std::string decode_utf8_lossy(std::string&& bytes);

}  // namespace driver
