// What both platforms' directories share: temporaries, and the refusal of a
// file too big to read.
#include <random>
#include <system_error>
#include <vector>

#include "kiv/os.h"
#include "kiv/quote.h"

namespace kiv::os {
namespace {

// mkstemp's alphabet and length: six letters and digits.
constexpr std::string_view suffix_characters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t suffix_length = 6;

}  // namespace

// Appends "." and six characters drawn uniformly from the 62-character alphabet, so "cache"
// becomes something like "cache.a9Xk2Q". The generator is static and seeded once from
// random_device, so later calls continue one sequence.
std::string Directory::temporary_name(const std::string& name) {
  static std::mt19937 generator{std::random_device{}()};
  // Both bounds are inclusive, so the top index is size minus one.
  std::uniform_int_distribution<std::size_t> pick(0, suffix_characters.size() - 1);
  std::string temporary = name + ".";
  for (std::size_t i = 0; i < suffix_length; ++i)
    temporary += suffix_characters[pick(generator)];
  return temporary;
}

bool Directory::is_temporary_of(std::string_view entry, std::string_view name) {
  // The length test comes first, so the index name.size() is always inside entry. For example,
  // ".session-cache" has 14 characters, so only 21-character entries can match.
  if (entry.size() != name.size() + 1 + suffix_length || !entry.starts_with(name) ||
      entry[name.size()] != '.')
    return false;
  // Only the suffix after the dot is tested, and npos means all six characters belong to the
  // alphabet.
  return entry.substr(name.size() + 1).find_first_not_of(suffix_characters) ==
         std::string_view::npos;
}

void Directory::remove_stale_temporaries(const std::string& name,
                                         std::chrono::seconds stale_after) const {
  std::vector<std::string> names;
  try {
    names = entry_names();
  } catch (const std::system_error&) {
    return;  // the rewrite itself will say what is wrong
  }
  for (const auto& entry : names) {
    // Entries that only look like temporaries of some other name are never touched, and
    // remove_if_stale decides by age.
    if (is_temporary_of(entry, name))
      remove_if_stale(entry, stale_after);
  }
}

// Returns the error rather than throwing it, and the caller throws. A result reads like "not
// reading 'x': it holds 2000 bytes, more than the 1024 it may".
std::runtime_error Directory::too_big(const std::filesystem::path& path, std::uintmax_t size,
                                      std::size_t max_bytes) {
  return std::runtime_error("not reading " + quote(path.string()) + ": it holds " +
                            std::to_string(size) + " bytes, more than the " +
                            std::to_string(max_bytes) + " it may");
}

}  // namespace kiv::os
