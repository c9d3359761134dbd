// save_file against a real temporary directory tree.
#include "core/file_ops.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dispatcher.hpp"
#include "../common/read_file.hpp"

namespace fs = std::filesystem;
using namespace pixmaron;
using namespace pixmaron::core;
using pixmaron::app::dispatch_for_test;

namespace {

using pixmaron::testing::read_file;

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Gives each test its own empty directory for real files, and TearDown deletes it with all that
// the test left inside.
class SaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "pixmaron-save-test-XXXXXX").string();
    // The canonical form matters because tests compare save_file's answer, a path with links
    // resolved, with paths built from root_. If the temporary directory were itself reached
    // through a link, the two would differ.
    root_ = fs::canonical(mkdtemp(tmpl.data()));
  }
  void TearDown() override { fs::remove_all(root_); }
  // Entries of a directory other than the expected ones (left-over temporary files).
  std::vector<std::string> entries(const fs::path& dir) {
    // directory_iterator gives names in no fixed order, so they are sorted before a test compares
    // them with a list. Hidden names are included, so a left-over dot file shows up too.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path root_;
};

TEST(PathSplitting, ComponentRules) {
  struct Case {
    const char* path;
    bool has_parent;
    const char* parent;
    const char* name;
  };
  // has_parent is false for the empty path and for paths made only of slashes; a bare name does
  // have a parent, the empty string. Repeated slashes, a trailing slash and inner "." components
  // drop out, while a leading "./" stays. ".." is kept as text: "/x/../a.png" has the parent
  // "/x/..", and a path that ends in ".." has no file name.
  const Case cases[] = {
      {"", false, "", ""},
      {"/", false, "", ""},
      {"///", false, "", ""},
      {"a.png", true, "", "a.png"},
      {"/a.png", true, "/", "a.png"},
      {"/x/y/a.png", true, "/x/y", "a.png"},
      {"x//y/./a.png", true, "x/y", "a.png"},
      {"/x/a.png/", true, "/x", "a.png"},
      {"/x/a.png/.", true, "/x", "a.png"},
      {"./a.png", true, ".", "a.png"},
      {".", true, "", ""},
      {"/x/..", true, "/x", ""},
      {"/x/../a.png", true, "/x/..", "a.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts p = split_path(c.path);
    EXPECT_EQ(p.has_parent, c.has_parent);
    EXPECT_EQ(p.parent, c.parent);
    EXPECT_EQ(p.file_name, c.name);
  }
}

// EF BF BD is U+FFFD, the replacement character. How many appear is the point: one stands for the
// longest correct start of a sequence, or for a single byte that fits nowhere.
TEST(LossyUtf8, ReplacesIllFormedSubparts) {
  EXPECT_EQ(to_lossy_utf8("plain /ä/€/😀"), "plain /ä/€/😀");
  // The literals are split before the b because a hex escape takes every hex digit that follows,
  // so "\xffb" would be read as one number.
  EXPECT_EQ(to_lossy_utf8("a\xff"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");              // truncated €
  EXPECT_EQ(to_lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  // After ED only 80 to 9F may follow, so A0 ends the sequence at once and each of the three bytes
  // is replaced on its own.
  EXPECT_EQ(to_lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(to_lossy_utf8("\xF4\x90\x80\x80"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // above U+10FFFF
}

TEST_F(SaveFileTest, SizeLimitIsExactAndRefusalCreatesNothing) {
  std::vector<uint8_t> data(kMaxSaveFileBytes, 0x5a);
  auto r = save_file((root_ / "max" / "big.bin").string(), data);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fs::file_size(root_ / "max" / "big.bin"), 52428800u);

  // One byte more than the limit is refused. 52428801 bytes still print as 50 MB, so the message
  // shows the same figure twice.
  data.push_back(0);
  r = save_file((root_ / "over" / "big.bin").string(), data);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "File size (50 MB) exceeds maximum allowed (50 MB)");
  // The size has to be judged before any directory is made, or "over" would exist here.
  EXPECT_FALSE(fs::exists(root_ / "over"));
}

TEST_F(SaveFileTest, CreatesDirectoriesAndAnswersCanonicalPath) {
  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  struct Case {
    fs::path request;
    fs::path answer;
  };
  // The second case goes through a link and gets the link's target back. In the third, up1/up2
  // must exist before the two ".." can be followed, so the directories come first and the file
  // then lands in root_ itself.
  const Case cases[] = {
      {root_ / "new" / "deeper" / "a.png", root_ / "new" / "deeper" / "a.png"},
      {root_ / "link" / "b.png", root_ / "real" / "b.png"},
      {root_ / "up1" / "up2" / ".." / ".." / "c.png", root_ / "c.png"},
      {root_ / "real" / "." / "d.png", root_ / "real" / "d.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto r = save_file(c.request.string(), bytes_of("PNG" + c.answer.filename().string()));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.answer.string());
    EXPECT_EQ(read_file(c.answer), "PNG" + c.answer.filename().string());
  }
  EXPECT_TRUE(fs::is_directory(root_ / "up1" / "up2")) << "directories of the request stay";
}

TEST_F(SaveFileTest, PathChecks) {
  struct Case {
    std::string path;
    std::string error;  // exact, or a prefix when it ends in ": "
  };
  // The empty path and "/" have no parent, while "x/.." has one but no file name. The parent of
  // the bare name is the empty string, which does not resolve. "a..png" is refused although its
  // dots are only part of a name. In the last two, file.txt cannot hold another file, and isdir is
  // a directory where the file should go.
  const Case cases[] = {
      {"/", "Invalid path: no parent directory"},
      {"", "Invalid path: no parent directory"},
      {(root_ / "x" / "..").string(), "Invalid filename"},
      {"bare-name.png", "Invalid path: No such file or directory"},
      {(root_ / "t" / "a..png").string(), "Invalid path: directory traversal not allowed"},
      {(root_ / "file.txt" / "a.png").string(), "Failed to create directory: "},
      {(root_ / "isdir").string(), "Failed to save file: "},
  };
  std::ofstream(root_ / "file.txt") << "x";
  fs::create_directories(root_ / "isdir" / "child");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = save_file(c.path, bytes_of("data"));
    ASSERT_FALSE(r.ok());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      EXPECT_GT(r.error().size(), c.error.size());
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The traversal test runs after the directories were made.
  EXPECT_TRUE(fs::is_directory(root_ / "t"));
  EXPECT_TRUE(entries(root_ / "t").empty());
  EXPECT_EQ(entries(root_ / "isdir"), std::vector<std::string>{"child"}) << "no temporary left";
}

TEST_F(SaveFileTest, ReplacesWholeFileKeepingItsModeAndLeavesNoTemporary) {
  fs::path target = root_ / "shot.png";
  std::ofstream(target, std::ios::binary) << std::string(100000, 'O');
  // Under a common mask of 022 a new file would get 0644, and mkstemp creates files with 0600, so
  // 0640 after the save points to the old file's mode.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);

  auto r = save_file(target.string(), bytes_of("small new image"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(target), "small new image");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  r = save_file(target.string(), {});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(entries(root_), std::vector<std::string>{"shot.png"});

  // A new file gets 0666 under the process mask.
  mode_t old_mask = umask(027);
  r = save_file((root_ / "fresh.gif").string(), bytes_of("GIF89a"));
  // The mask belongs to the whole process, so it is put back before an ASSERT can leave the test.
  umask(old_mask);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(stat((root_ / "fresh.gif").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SaveFileTest, FailedWriteKeepsTheOldFile) {
  // The target path is a non-empty directory: the rename fails and nothing else changes.
  fs::create_directories(root_ / "taken" / "inner");
  std::ofstream(root_ / "taken" / "inner" / "keep") << "old";
  auto r = save_file((root_ / "taken").string(), bytes_of("new"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to save file: ")) << r.error();
  EXPECT_EQ(read_file(root_ / "taken" / "inner" / "keep"), "old");
  EXPECT_EQ(entries(root_), std::vector<std::string>{"taken"});
}

TEST_F(SaveFileTest, WithoutOverwriteAnExistingFileIsKeptAndANewOneWritten) {
  fs::path target = root_ / "shot_beautified.png";
  std::ofstream(target, std::ios::binary) << "old image";
  auto r = dispatch_for_test("save_file", {{"path", target.string()}, {"data", {1, 2}}, {"overwrite", false}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), json("Failed to save file: File already exists"));
  EXPECT_EQ(read_file(target), "old image");
  EXPECT_EQ(entries(root_), std::vector<std::string>{"shot_beautified.png"}) << "no temporary left";

  auto fresh = save_file((root_ / "shot_beautified_2.png").string(), bytes_of("new"), false);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(read_file(root_ / "shot_beautified_2.png"), "new");
  EXPECT_EQ(entries(root_).size(), 2u);
}

TEST_F(SaveFileTest, CommandReadsPathAndBytes) {
  fs::path target = root_ / "cmd" / "x.webp";
  // 82, 73, 70, 70 are the ASCII codes of "RIFF". "overwrite" is left out, so the command has to
  // work without it.
  auto r = dispatch_for_test("save_file", {{"path", target.string()}, {"data", {82, 73, 70, 70}}});
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_EQ(*r, json(target.string()));
  EXPECT_EQ(read_file(target), "RIFF");

  for (json bad : {json::array({1, 256}), json::array({-1}), json("RIFF"), json::array({1.5})}) {
    SCOPED_TRACE(bad.dump());
    auto e =
        dispatch_for_test("save_file", {{"path", (root_ / "bad.bin").string()}, {"data", bad}});
    ASSERT_FALSE(e.ok());
    EXPECT_TRUE(
        e.error().get<std::string>().starts_with("invalid args `data` for command `save_file`"))
        << e.error().dump();
    EXPECT_FALSE(fs::exists(root_ / "bad.bin"));
  }
}

}  // namespace

// A save killed inside its write leaves nothing in the folder, whether it was writing a new
// file or replacing one; the old file stays whole.
TEST_F(SaveFileTest, KilledInsideTheWriteLeavesNothingBehind) {
  const std::vector<uint8_t> big(kMaxSaveFileBytes, 0x5a);
  for (bool replace : {false, true}) {
    fs::path dir = root_ / (replace ? "replace" : "new");
    fs::create_directories(dir);
    fs::path target = dir / "shot.png";
    if (replace) std::ofstream(target, std::ios::binary) << "old image";
    const std::string dir_text = dir.string();
    bool killed_inside = false;
    for (int round = 0; round < 20 && !killed_inside; ++round) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      // The child saves without end, so it never returns into the test framework's code, and each
      // save is another chance to be caught.
      if (child == 0) {
        // Slow the child's writes down so that the kill lands inside them.
        for (;;) (void)save_file(target.string(), big);
      }
      // Wait until the child holds a file of the folder open, then kill it.
      const fs::path fds = "/proc/" + std::to_string(child) + "/fd";
      for (int poll = 0; poll < 20000 && !killed_inside; ++poll) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fds, ec)) {
          std::error_code rec;
          auto to = fs::read_symlink(e.path(), rec).string();
          // The links in /proc show resolved paths, which match dir_text because root_ is
          // canonical. A temporary counts under any name; the added slash keeps out the folder
          // itself.
          if (!rec && to.starts_with(dir_text + "/")) {
            kill(child, SIGKILL);
            killed_inside = true;
            break;
          }
        }
      }
      // Without this kill waitpid would block for ever, since the child does not end by itself.
      if (!killed_inside) kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(killed_inside) << "the write was never caught open";
    // The target may not be there yet when the first write of a new file was cut short.
    for (const auto& name : entries(dir)) EXPECT_EQ(name, "shot.png") << (replace ? "replace" : "new");
    if (replace) EXPECT_TRUE(fs::exists(target));
    if (replace) {
      auto size = fs::file_size(target);
      // "old image" has 9 bytes. The full new size is right as well, since the child may have
      // finished earlier saves before the one that was cut short.
      EXPECT_TRUE(size == 9 || size == big.size()) << size;
    }
  }
}

// What a killed run of an earlier build left (named temporary files) goes at the next save into
// that folder; nothing else there is touched.
TEST_F(SaveFileTest, StaleTemporaryFilesOfTheFolderAreSweptBeforeASave) {
  const std::vector<std::string> stale = {".pixmaron-save-0123456789abcdef.tmp",
                                          ".pixmaron-save-ffffffffffffffff.tmp"};
  // The names to sweep have 16 lowercase hex digits between prefix and ".tmp". Each of these
  // misses that in one way: too few digits, capital letters, no leading dot, or an unrelated name.
  const std::vector<std::string> kept = {".pixmaron-save-0123.tmp", ".pixmaron-save-0123456789ABCDEF.tmp",
                                         "pixmaron-save-0123456789abcdef.tmp", "holiday.tmp"};
  for (const auto& n : stale) std::ofstream(root_ / n) << "partial";
  for (const auto& n : kept) std::ofstream(root_ / n) << "user's";
  // A directory and a link with a temporary name are not the program's files either.
  fs::create_directory(root_ / ".pixmaron-save-aaaaaaaaaaaaaaaa.tmp");
  // The link leads to holiday.tmp, a regular file, so a sweep that followed links would take it
  // for one of its own; the entry itself has to be examined.
  fs::create_symlink("holiday.tmp", root_ / ".pixmaron-save-bbbbbbbbbbbbbbbb.tmp");

  auto r = save_file((root_ / "shot.png").string(), bytes_of("image"));
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> expect = kept;
  expect.push_back(".pixmaron-save-aaaaaaaaaaaaaaaa.tmp");
  expect.push_back(".pixmaron-save-bbbbbbbbbbbbbbbb.tmp");
  expect.push_back("shot.png");
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(entries(root_), expect);
}
