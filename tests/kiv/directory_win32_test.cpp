// kiv's directories on Windows: a perch the tool holds cannot be renamed, so
// not swapped for a link while the tool works in it, and a file is checked to
// be the entry it was opened as, by its final path.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kiv/os.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(KivDirectory, AHeldDirectoryCannotBeRenamed) {
  const test_support::ScratchDir scratch;
  const auto perch = scratch.path() / "perch";
  const auto parked = scratch.path() / "parked";
  fs::create_directory(perch);
  {
    const auto held = kiv::os::Directory::open(perch);
    EXPECT_FALSE(::MoveFileExW(perch.c_str(), parked.c_str(), 0));
    EXPECT_TRUE(fs::is_directory(perch));
  }
  EXPECT_TRUE(::MoveFileExW(perch.c_str(), parked.c_str(), 0)) << ::GetLastError();
}

TEST(KivDirectory, HoldsOnlyItsOwnEntries) {
  const test_support::ScratchDir scratch;
  for (const char* name : {"perch", "elsewhere"}) {
    fs::create_directory(scratch.path() / name);
    std::ofstream(scratch.path() / name / "spool.db").close();
  }
  const auto perch = kiv::os::Directory::open(scratch.path() / "perch");
  auto open = [](const fs::path& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE own = open(scratch.path() / "perch" / "spool.db");
  HANDLE other = open(scratch.path() / "elsewhere" / "spool.db");
  ASSERT_NE(own, INVALID_HANDLE_VALUE);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);

  EXPECT_TRUE(perch.holds(own, "spool.db"));
  EXPECT_TRUE(perch.holds(own, "SPOOL.DB")) << "names compare as the file system does";
  EXPECT_FALSE(perch.holds(own, "spool.db-journal"));
  EXPECT_FALSE(perch.holds(other, "spool.db"));
  ::CloseHandle(own);
  ::CloseHandle(other);
}

}  // namespace
