// Stand-in for a Suite that dies hard. `driver_parent_tool <tool> <home>` starts
// `<tool> tree` through the driver with HOME set to <home>, waits until the
// tool's copy has created <home>/held, then ends itself at once, as a crash
// would, leaving the tool and its copy to what the driver arranged for them.
// Exits 2 when the copy never shows.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/process.h"
#include "tests/support/test_tool.h"
#include "text/utf16.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = test_tool::arguments(argc, argv);
  if (args.size() != 2)
    return 2;
  const std::filesystem::path tool(text::utf16::widen(args[0]));
  const std::filesystem::path home(text::utf16::widen(args[1]));

  driver::Child child = driver::spawn(driver::Command(tool).env("HOME", args[1]).arg("tree"));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(home / "held")) {
    if (std::chrono::steady_clock::now() > give_up)
      return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  test_tool::die_abnormally();
}
