// kiv's create_sentinel on Windows, when another process removes the sentinel
// between the create that found the name taken and the look at what holds it:
// the sentinel is not set then, so the tool must try again rather than take
// it for set. A stand-in for GetFileAttributesW, put in this executable's
// import table, through which kiv's code calls it, removes the sentinel just
// before that look.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "kiv/os.h"
#include "tests/support/scratch_dir.h"

// The import table's entry for GetFileAttributesW, named as the linker names it.
extern "C" decltype(&::GetFileAttributesW) __imp_GetFileAttributesW;

namespace {

std::filesystem::path vanishing;  // the path the stand-in removes before reading
int removals = 0;
decltype(&::GetFileAttributesW) real_get_file_attributes = nullptr;

DWORD WINAPI removing_get_file_attributes(LPCWSTR path) {
  if (vanishing == path && ::DeleteFileW(path))
    ++removals;
  return real_get_file_attributes(path);
}

// Puts `stand_in` in the import table for its lifetime.
class StandIn {
 public:
  explicit StandIn(decltype(&::GetFileAttributesW) stand_in) {
    DWORD protection = 0;
    ::VirtualProtect(&__imp_GetFileAttributesW, sizeof stand_in, PAGE_READWRITE, &protection);
    real_get_file_attributes = std::exchange(__imp_GetFileAttributesW, stand_in);
  }
  ~StandIn() { __imp_GetFileAttributesW = real_get_file_attributes; }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
};

TEST(KivSentinel, RemovedBetweenTheFailedCreateAndTheLookIsCreatedAgain) {
  const test_support::ScratchDir perch;
  vanishing = perch.path() / ".idle-ready";
  std::ofstream(vanishing).close();  // set: the first create finds the name taken
  {
    const auto directory = kiv::os::Directory::open(perch.path());
    const StandIn stand_in(&removing_get_file_attributes);
    directory.create_sentinel(".idle-ready");
  }
  EXPECT_EQ(removals, 1) << "the stand-in was not called";
  EXPECT_TRUE(std::filesystem::is_regular_file(vanishing));
}

}  // namespace
