// "startup-config.json": its exact bytes, its lenient reader and the command that writes it.
#include "app/startup_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dispatcher.hpp"
#include "../common/read_file.hpp"

namespace fs = std::filesystem;
using namespace pixmaron;
using namespace pixmaron::app;

namespace {

// Two spaces of indent and no newline at the end; the tests compare files with these bytes
// exactly.
constexpr char kTrueBytes[] = "{\n  \"start_minimized\": true\n}";
constexpr char kFalseBytes[] = "{\n  \"start_minimized\": false\n}";

using pixmaron::testing::read_file;

class StartupConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer and not a
    // constant.
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "pixmaron-startup-test-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    const char* v = std::getenv("XDG_DATA_HOME");
    // None when the variable was not set, so that TearDown can unset it again instead of leaving
    // an empty value.
    saved_ = v ? std::optional<std::string>(v) : std::nullopt;
    // The directory named here does not exist yet; creating it is left to the code under test or
    // to put().
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  fs::path file() const { return root_ / "data" / "app.pixmaron" / "startup-config.json"; }
  void put(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }
  fs::path root_;
  std::optional<std::string> saved_;
};

TEST(StartupConfigFormat, SerialisedBytes) {
  EXPECT_EQ(serialize_startup_config({true}), kTrueBytes);
  EXPECT_EQ(serialize_startup_config({false}), kFalseBytes);
  // sizeof counts the terminating zero, hence the 1. The 29 bytes are 2 for the brace and newline,
  // 2 of indent, 17 for the quoted key, 2 for colon and space, 4 for the value and 2 for the end.
  EXPECT_EQ(sizeof kTrueBytes - 1, 29u);
  EXPECT_EQ(sizeof kFalseBytes - 1, 30u);
}

TEST(StartupConfigFormat, LenientReader) {
  struct Case {
    const char* text;
    std::optional<bool> expected;  // none: unreadable
  };
  const Case cases[] = {
      {kTrueBytes, true},
      {kFalseBytes, false},
      {"{}", false},
      {"{\"other\": 1}", false},
      {" \n{\"other\": [1, {\"start_minimized\": 3}], \"start_minimized\": true}\r\n\t ", true},
      {"{\"other\": 1, \"other\": 2, \"start_minimized\": true}", true},
      {"{\"start\\u005fminimized\": true}", true},
      {"[true]", true},
      {"[false]", false},
      {"{\"start_minimized\": true, \"start_minimized\": true}", std::nullopt},
      {"{\"start_minimized\": true} x", std::nullopt},
      {"{\"start_minimized\": true}{}", std::nullopt},
      {"{\"start_minimized\": 1}", std::nullopt},
      {"{\"start_minimized\": \"true\"}", std::nullopt},
      {"{\"start_minimized\": null}", std::nullopt},
      {"[true, false]", std::nullopt},
      {"[1]", std::nullopt},
      {"true", std::nullopt},
      {"", std::nullopt},
      {"{\"start_minimized\": tru", std::nullopt},
      {"{\"a\": \"\xff\", \"start_minimized\": true}", std::nullopt},
      {"\xEF\xBB\xBF{\"start_minimized\": true}", std::nullopt},
      {"// note\n{\"start_minimized\": true}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_startup_config(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) EXPECT_EQ(got->start_minimized, *c.expected);
  }
}

TEST_F(StartupConfigFileTest, WriteCreatesDirectoryAndExactBytes) {
  // Makes sure that the directory found after the write was created by it.
  ASSERT_FALSE(fs::exists(file().parent_path()));
  ASSERT_TRUE(write_start_minimized(true).ok());
  EXPECT_EQ(read_file(file()), kTrueBytes);
  EXPECT_TRUE(read_start_minimized());

  ASSERT_TRUE(write_start_minimized(false).ok());
  EXPECT_EQ(read_file(file()), kFalseBytes);
  EXPECT_FALSE(read_start_minimized());

  // New files get the default bits of a new file (0666 under the process mask).
  fs::remove(file());
  // The mask belongs to the process, so it is fixed for this one write and then put back: 0666
  // without 022 leaves 0644, whatever mask the test was started with.
  mode_t old_mask = umask(022);
  ASSERT_TRUE(write_start_minimized(true).ok());
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(StartupConfigFileTest, MalformedOrForeignFilesReadAsOffAndAreReplaced) {
  for (const char* text :
       {"not json", "{\"start_minimized\": \"yes\"}", "{}", "{\"x\": true}",
        "{\"start_minimized\": true, \"theme\": \"dark\", \"pad\": "
        "\"a long member that makes the file much longer than the new text\"}"}) {
    SCOPED_TRACE(text);
    put(text);
    // Only the text with "theme" holds a proper true; the others are broken, of the wrong type or
    // without the key, and read as off.
    bool expected = std::string(text).find("\"theme\"") != std::string::npos;
    EXPECT_EQ(read_start_minimized(), expected);
    ASSERT_TRUE(write_start_minimized(false).ok());
    EXPECT_EQ(read_file(file()), kFalseBytes) << "the whole file is rewritten, no stale tail";
  }
}

TEST_F(StartupConfigFileTest, MissingFileAndLinks) {
  EXPECT_FALSE(read_start_minimized());
  EXPECT_TRUE(fs::is_directory(file().parent_path())) << "finding the path creates the directory";

  // The file is found through a symbolic link; a dangling link counts as missing.
  std::ofstream(root_ / "real.json") << kTrueBytes;
  fs::create_symlink(root_ / "real.json", file());
  EXPECT_TRUE(read_start_minimized());
  fs::remove(root_ / "real.json");
  EXPECT_FALSE(read_start_minimized());
}

// Runs `fn` on a thread of its own and answers whether it finished within five seconds; a
// reader that blocks on a FIFO is released by opening the FIFO's other end.
template <class F>
bool finishes_soon(F fn, const fs::path& fifo = {}) {
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  if (!fifo.empty()) {
    // Opening both ends at once does not wait for a partner on Linux. It lets a blocked open of
    // the FIFO go on, and the close that follows gives the reader an end of file.
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  // The function works on the caller's locals by reference, so the thread has to end before this
  // returns, even when the answer is already false.
  done.wait();
  return false;
}

TEST_F(StartupConfigFileTest, WhatIsNotARegularFileIsUnreadableAndReplacedOnWrite) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); }},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
         fs::create_symlink(root_ / "fifo", file());
       }},
      {"a file of a megabyte",
       [&] { put("{\"start_minimized\": true" + std::string(1 << 20, ' ') + "}"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty data directory, because the one before it left a regular file
    // in place.
    fs::remove_all(root_ / "data");
    fs::remove(root_ / "fifo");
    fs::create_directories(file().parent_path());
    c.make();
    // Starts as true so that the false expected below can only come from the read.
    bool minimized = true;
    ASSERT_TRUE(finishes_soon([&] { minimized = read_start_minimized(); }, file()))
        << "reading the file waited";
    // The megabyte file holds valid JSON that says true, so off here means that it was refused for
    // its size. /dev/zero has no end at all, so reading until the end would not return.
    EXPECT_FALSE(minimized);
    Status w = Err<std::string>{"not run"};
    ASSERT_TRUE(finishes_soon([&] { w = write_start_minimized(true); }, file()))
        << "writing the file waited";
    ASSERT_TRUE(w.ok()) << w.error();
    // symlink_status looks at the link itself, so this shows that a link to a device or a FIFO was
    // replaced and not written through.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
    EXPECT_EQ(read_file(file()), kTrueBytes);
    EXPECT_TRUE(read_start_minimized());
  }
}

TEST_F(StartupConfigFileTest, WritesReplaceTheFileWholeAndFollowALinkToAFile) {
  put(kTrueBytes);
  // A reader that has the old file open keeps seeing all of it: the new text goes to another
  // file that is renamed into place, never into the old one truncated.
  int old_fd = ::open(file().c_str(), O_RDONLY);
  // The open descriptor stays tied to the old file's content even after another file has taken
  // over its name.
  ASSERT_GE(old_fd, 0);
  ASSERT_TRUE(write_start_minimized(false).ok());
  char buf[64] = {0};
  // Reads from offset 0 up to 63 bytes and must get the old 29. The zeroed buffer ends the text
  // for the comparison below.
  ASSERT_EQ(::pread(old_fd, buf, sizeof buf - 1, 0), ssize_t(sizeof kTrueBytes - 1));
  EXPECT_STREQ(buf, kTrueBytes);
  ::close(old_fd);
  EXPECT_EQ(read_file(file()), kFalseBytes);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator{}), 1);

  // A configuration kept elsewhere and linked in is written where it lives.
  fs::remove(file());
  std::ofstream(root_ / "kept.json") << kFalseBytes;
  fs::create_symlink(root_ / "kept.json", file());
  ASSERT_TRUE(write_start_minimized(true).ok());
  // Only the target changed; renaming over the link itself would have cut it off from the kept
  // file.
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_file(root_ / "kept.json"), kTrueBytes);
}

TEST_F(StartupConfigFileTest, PathFailures) {
  // A regular file in the place of a parent directory makes creating the directory fail for any
  // user, root included, which permission bits would not.
  std::ofstream(root_ / "blocker") << "x";
  setenv("XDG_DATA_HOME", (root_ / "blocker").c_str(), 1);
  auto p = startup_config_path();
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.error().starts_with("Failed to create data dir: ")) << p.error();
  // The reader has no way to report the failure and answers off, while the writer passes the same
  // error on to its caller.
  EXPECT_FALSE(read_start_minimized());
  auto w = write_start_minimized(true);
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(w.error().starts_with("Failed to create data dir: ")) << w.error();

  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  // Creates the whole path, so startup-config.json itself becomes a directory and the failure
  // moves from finding the path to writing the file.
  fs::create_directories(file());  // a directory where the file should be
  w = write_start_minimized(true);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "Failed to write config: Is a directory");
}

TEST_F(StartupConfigFileTest, CommandWritesTheFile) {
  auto r = dispatch_for_test("set_start_minimized", {{"value", true}});
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_EQ(*r, json(nullptr));
  EXPECT_EQ(read_file(file()), kTrueBytes);
  // The text "true" is not converted to a boolean; the command refuses it.
  r = dispatch_for_test("set_start_minimized", {{"value", "true"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(read_file(file()), kTrueBytes);
}

}  // namespace
