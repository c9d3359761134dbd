// The user-directory lookup: the rules of user-dirs.dirs and the commands that answer from it.
#include "app/user_dirs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "app/dispatcher.hpp"

namespace fs = std::filesystem;
using namespace pixmaron;
using namespace pixmaron::app;

namespace {

// Checks how user-dirs.dirs text becomes folder paths, first by calling parse_user_dirs with a
// made-up home, then through the get_desktop_dir and get_pictures_dir commands. The command tests
// share a fixture that points HOME at a fresh temporary tree and clears XDG_CONFIG_HOME, so the
// lookup reads the test's own files. It puts both variables back afterwards, because the
// environment belongs to the whole process.
TEST(UserDirs, ParsingRules) {
  const fs::path home = "/home/u";
  struct Case {
    const char* text;
    const char* name;
    std::optional<fs::path> expected;
  };
  // A value counts only when quoted and either absolute or under $HOME/. The last entry for a name
  // wins even when it yields nothing: "$HOME/a" followed by a bare "$HOME" gives nullopt, not
  // /home/u/a.
  const Case cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "DESKTOP", fs::path("/home/u/Desktop")},
      {"# comment\n  XDG_PICTURES_DIR = \"$HOME/My Pictures\"  \n", "PICTURES",
       fs::path("/home/u/My Pictures")},
      {"XDG_PICTURES_DIR=\"/srv/pics\"", "PICTURES", fs::path("/srv/pics")},
      {"XDG_DESKTOP_DIR=\"$HOME/Bu\\\"ro\\\\x\"", "DESKTOP", fs::path("/home/u/Bu\"ro\\x")},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", "DESKTOP",
       fs::path("/home/u/b")},
      {"XDG_DESKTOP_DIR=\"$HOME/\"", "DESKTOP", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME\"", "DESKTOP", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME\"\n", "DESKTOP", std::nullopt},
      {"XDG_DESKTOP_DIR=$HOME/Desktop", "DESKTOP", std::nullopt},
      {"XDG_DESKTOP_DIR=\"Desktop\"", "DESKTOP", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOMEX/Desktop\"", "DESKTOP", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", "DESKTOP", std::nullopt},
      {"", "PICTURES", std::nullopt},
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\r\n", "PICTURES", fs::path("/home/u/Bilder")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_user_dirs(c.text, c.name, home), c.expected);
  }
}

class UserDirsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "pixmaron-user-dirs-test-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    // The old values are taken before the setenv calls below change them. nullopt marks a variable
    // that was unset, which TearDown must unset again rather than set to an empty string.
    for (const char* k : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(k);
      saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", (root_ / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(root_ / "home" / ".config");
  }
  void TearDown() override {
    for (auto& [k, v] : saved_) {
      if (v)
        setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
    fs::remove_all(root_);
  }
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Existing folders with the usual names are no substitute for an entry in the file.
TEST_F(UserDirsCommandTest, NoFileMeansNotFoundEvenWhenTheFoldersExist) {
  fs::create_directories(root_ / "home" / "Desktop");
  fs::create_directories(root_ / "home" / "Pictures");
  auto d = dispatch_for_test("get_desktop_dir", json::object());
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), json("Could not find Desktop directory"));
  auto p = dispatch_for_test("get_pictures_dir", json::object());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), json("Could not find Pictures directory"));
}

TEST_F(UserDirsCommandTest, EntriesResolveWithoutCreatingDirectories) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // first dispatch.
  std::ofstream(root_ / "home" / ".config" / "user-dirs.dirs")
      << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\xff\"\n";
  auto d = dispatch_for_test("get_desktop_dir", json::object());
  ASSERT_TRUE(d.ok()) << d.error().dump();
  EXPECT_EQ(*d, json((root_ / "home" / "Schreibtisch").string()));
  auto p = dispatch_for_test("get_pictures_dir", json::object());
  ASSERT_TRUE(p.ok()) << p.error().dump();
  // The lone byte 0xFF is not valid UTF-8, so the answer carries U+FFFD (EF BF BD) in its place.
  // Only the pictures answer gains the /Pixmaron subfolder.
  EXPECT_EQ(*p, json((root_ / "home").string() + "/Bilder\xEF\xBF\xBD/Pixmaron"));
  EXPECT_FALSE(fs::exists(root_ / "home" / "Schreibtisch"));

  // An absolute XDG_CONFIG_HOME is used; a relative one is ignored.
  fs::create_directories(root_ / "cfg");
  std::ofstream(root_ / "cfg" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"/elsewhere\"\n";
  setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  EXPECT_EQ(*dispatch_for_test("get_desktop_dir", json::object()), json("/elsewhere"));
  // With the relative value ignored, the lookup falls back to .config under HOME, so Schreibtisch
  // returns instead of /elsewhere.
  setenv("XDG_CONFIG_HOME", "cfg", 1);
  EXPECT_EQ(*dispatch_for_test("get_desktop_dir", json::object()),
            json((root_ / "home" / "Schreibtisch").string()));
}

}  // namespace
