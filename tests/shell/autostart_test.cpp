// The start-at-login entry: written for the executable, quoted as desktop entries require, and
// removed again.
#include <gtest/gtest.h>
#include <glib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/autostart.hpp"

namespace fs = std::filesystem;
using namespace pixmaron::shell;

TEST(Autostart, QuotesTheExecutableInTheExecLine) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/pixmaron", "\"/usr/bin/pixmaron\""},
      {"/opt/My Apps/pixmaron", "\"/opt/My Apps/pixmaron\""},
      {"/home/a\"b/$x`y`\\z/pixmaron", "\"/home/a\\\"b/\\$x\\`y\\`\\\\z/pixmaron\""},
      {"/tmp/100%/pixmaron", "\"/tmp/100%%/pixmaron\""},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart::exec_value(c.path), c.exec) << c.path;
}

TEST(Autostart, WritesAndRemovesTheEntry) {
  fs::path dir = fs::temp_directory_path() / ("pixmaron-autostart-" + std::to_string(getpid()));
  fs::create_directories(dir);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  g_reload_user_special_dirs_cache();
  // GLib reads XDG_CONFIG_HOME once; the entry lives wherever it points for this process.
  fs::path entry = autostart::entry_path();
  fs::remove(entry);
  EXPECT_FALSE(autostart::is_enabled());
  ASSERT_TRUE(autostart::enable("/opt/Pix Apps/pixmaron").ok());
  EXPECT_TRUE(autostart::is_enabled());
  std::ifstream in(entry);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Pixmaron\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/Pix Apps/pixmaron\"\n"), std::string::npos) << text;
  ASSERT_TRUE(autostart::disable().ok());
  EXPECT_FALSE(autostart::is_enabled());
  // Disabling twice is no failure.
  EXPECT_TRUE(autostart::disable().ok());

  // A folder that cannot take the entry: the error names it and gives the system's reason, and
  // nothing is left behind.
  fs::path folder = entry.parent_path();
  fs::remove_all(folder);
  std::ofstream(folder.string()) << "not a folder";
  auto refused = autostart::enable("/usr/bin/pixmaron");
  ASSERT_FALSE(refused.ok());
  const std::string lead = "Failed to enable autostart: " + folder.string() + ": ";
  EXPECT_EQ(refused.error().rfind(lead, 0), 0u) << refused.error();
  EXPECT_GT(refused.error().size(), lead.size()) << "no reason given";
  EXPECT_FALSE(autostart::is_enabled());
  fs::remove(folder);
  fs::create_directories(folder);
  chmod(folder.c_str(), 0555);
  if (geteuid() != 0) {
    // Only where permissions apply (not as root): a folder that cannot be written.
    auto denied = autostart::enable("/usr/bin/pixmaron");
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error(), lead + "Permission denied");
    EXPECT_TRUE(fs::is_empty(folder));
  }
  chmod(folder.c_str(), 0755);
  fs::remove_all(dir);
}
