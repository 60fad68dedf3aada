#include "platform/platform.h"

#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace velmora::platform {
namespace {

TEST(SetupPlatform, IgnoresSigpipeAndKeepsWorkingDirectoryOutsideBundle) {
  testing::TempEnv env;
  // The test executable does not lie in a bundle: no "../Resources" beside it.
  auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  ASSERT_FALSE(std::filesystem::is_directory(exe_dir / ".." / "Resources"));
  auto before = std::filesystem::current_path();

  setup_platform();

  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_STREQ(platform_name, "macosx");
}

}  // namespace
}  // namespace velmora::platform
