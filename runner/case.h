// A case descriptor: what the runner knows of one case. The runner never looks
// inside a body; it calls it and catches what ends it early.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace runner {

// Where a case is defined: informative only.
struct SourcePosition {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t first_column = 0;
};

// A case body. A failed check never returns: it throws runner::Failure (see
// failure.h).
using CaseEntry = void (*)();

struct CaseDescriptor {
  std::string_view name;
  bool ignore = false;
  std::string_view ignore_message;  // empty when there is none
  SourcePosition position;
  bool should_fail = false;  // passes only by failing
  // One of the contract cases: offered (listed, selected, run and counted)
  // only while SUITE_CONTRACT is on; otherwise as if it were not registered.
  bool contract = false;
  CaseEntry entry = nullptr;
};

// A fixed table of descriptors, in the order the runner starts them.
using Registry = std::span<const CaseDescriptor* const>;

}  // namespace runner
