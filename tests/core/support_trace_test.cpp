// The support trace writer against a real file in a temporary data directory.
#include "core/support_trace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "../common/read_file.hpp"

namespace fs = std::filesystem;
using namespace pixmaron;
using namespace pixmaron::core;
using pixmaron::app::dispatch_for_test;

namespace {

using pixmaron::testing::read_file;

// Keeps empty pieces: n separators give n + 1 pieces, so "a\n" gives "a" and "". The tests rely on
// this to see an empty last field or the end of a finished line.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t end = s.find(sep, pos);
    out.push_back(s.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) return out;
    pos = end + 1;
  }
}

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Points HOME and XDG_DATA_HOME into a temporary directory, so that the trace goes there and not
// into the user's data, and puts the old values back at the end.
class SupportTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "pixmaron-trace-test-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    // The old values are taken before setenv replaces them. Neither "home" nor "data" is created
    // here: the writer makes the directories it needs.
    save("XDG_DATA_HOME");
    save("HOME");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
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
  void save(const std::string& k) {
    const char* v = std::getenv(k.c_str());
    saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
  }
  fs::path log_path() const { return root_ / "data" / "app.pixmaron" / kSupportTraceFileName; }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SupportTraceTest, LineHasFiveFieldsWithControlCharactersReplaced) {
  uint64_t before = now_ms();
  // The clock readings before and after bracket the stamp in the first field. CR and LF become one
  // space each, so "\r\n" leaves two, and the tabs left in the line can only be field separators.
  auto path = append_support_trace_to_file("capture\tcleanup\r\n.started", "a\r\nb\tc=1");
  uint64_t after = now_ms();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, log_path());

  std::string text = read_file(log_path());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "exactly one line";
  auto fields = split(text.substr(0, text.size() - 1), '\t');
  ASSERT_EQ(fields.size(), 5u) << text;
  EXPECT_EQ(fields[0].find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(fields[0][0], '0');
  uint64_t t = std::stoull(fields[0]);
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(fields[1], "1.26.1");
  EXPECT_EQ(fields[2], "boundary-v1");
  EXPECT_EQ(fields[3], "capture cleanup  .started");
  EXPECT_EQ(fields[4], "a  b c=1");
}

TEST_F(SupportTraceTest, AbsentDetailEndsWithTabLfAndLinesAccumulate) {
  ASSERT_TRUE(append_support_trace("tray.quit_received").ok());
  ASSERT_TRUE(append_support_trace_to_file("shortcut.emitted", std::nullopt).ok());
  ASSERT_TRUE(append_support_trace_to_file("x", "hotkey-capture-region").ok());
  auto lines = split(read_file(log_path()), '\n');
  ASSERT_EQ(lines.size(), 4u);  // three lines and the empty rest after the last LF
  EXPECT_TRUE(lines[0].ends_with("\tboundary-v1\ttray.quit_received\t"));
  EXPECT_TRUE(lines[1].ends_with("\tshortcut.emitted\t"));
  EXPECT_TRUE(lines[2].ends_with("\tx\thotkey-capture-region"));
  EXPECT_EQ(lines[3], "");
}

TEST(SupportTraceFormat, FieldCleaningAndTime) {
  EXPECT_EQ(sanitize_trace_field("a\r\nb"), "a  b");
  EXPECT_EQ(sanitize_trace_field("\t\t"), "  ");
  // Nothing here is a tab, CR or LF, so the text stays as it is, with its 01 byte, its UTF-8 bytes
  // and its outer spaces.
  EXPECT_EQ(sanitize_trace_field(" keep  \x01 spaces \xC3\xA9 "), " keep  \x01 spaces \xC3\xA9 ");
  EXPECT_EQ(format_trace_line(0, "e", ""), "0\t1.26.1\tboundary-v1\te\t\n");

  using namespace std::chrono;
  // A time five seconds before the epoch gives 0, not a negative or wrapped number.
  system_clock::time_point before_epoch{-duration_cast<system_clock::duration>(seconds(5))};
  EXPECT_EQ(trace_time_ms(before_epoch), 0u);
  // The 123.999999 ms are cut to 123, not rounded to 124.
  system_clock::time_point t{
      duration_cast<system_clock::duration>(seconds(1700000000) + nanoseconds(123999999))};
  EXPECT_EQ(trace_time_ms(t), 1700000000123u);
}

TEST_F(SupportTraceTest, RotatesOnlyWhenLargerThanTheLimit) {
  fs::create_directories(log_path().parent_path());
  struct Case {
    uint64_t size;
    bool emptied;
  };
  // A file exactly at the limit is kept and may grow past it by the new line, since the size is
  // judged before the write; one byte more and it is emptied first.
  for (Case c : {Case{kSupportTraceMaxBytes, false}, Case{kSupportTraceMaxBytes + 1, true}}) {
    SCOPED_TRACE(c.size);
    std::string old(c.size, 'o');
    old.back() = '\n';
    { std::ofstream(log_path(), std::ios::binary | std::ios::trunc) << old; }
    ASSERT_TRUE(append_support_trace("after.rotation", "k=v").ok());
    std::string text = read_file(log_path());
    // The search starts before the final newline and finds the one that ends the previous line: in
    // "o\nx\n" it starts at 2, finds 1, and the line begins at 2. With a single line it finds
    // nothing, and npos + 1 wraps to 0, which takes the whole text.
    std::string line = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_TRUE(line.ends_with("\tafter.rotation\tk=v\n")) << line;
    if (c.emptied) {
      EXPECT_EQ(text, line) << "the oversized content must be gone, not kept as a prefix";
    } else {
      EXPECT_EQ(text.size(), old.size() + line.size());
      EXPECT_EQ(text.substr(0, old.size()), old);
    }
  }
}

TEST_F(SupportTraceTest, CreatesMissingParentsWithRequestedModes) {
  setenv("XDG_DATA_HOME", (root_ / "data" / "deep" / "er").c_str(), 1);
  // With the mask at 0 the modes on disk are exactly the ones asked for: 0777 for directories and
  // 0666 for the file. The mask is process-wide and goes back before the first ASSERT can leave
  // the test.
  mode_t old_mask = umask(0);
  auto path = append_support_trace_to_file("e", std::nullopt);
  umask(old_mask);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, root_ / "data" / "deep" / "er" / "app.pixmaron" / kSupportTraceFileName);
  struct stat st {};
  ASSERT_EQ(stat(path->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  ASSERT_EQ(stat((root_ / "data" / "deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(SupportTraceTest, DataDirectoryRule) {
  struct Case {
    std::optional<std::string> xdg;
    fs::path expected_dir;
  };
  // Only an absolute XDG_DATA_HOME counts. A relative, empty or unset one falls back to
  // .local/share under HOME, which SetUp has pointed into root_.
  std::vector<Case> cases = {
      {"relative/dir", root_ / "home" / ".local/share/app.pixmaron"},
      {"", root_ / "home" / ".local/share/app.pixmaron"},
      {std::nullopt, root_ / "home" / ".local/share/app.pixmaron"},
      {(root_ / "abs").string(), root_ / "abs" / "app.pixmaron"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    if (c.xdg)
      setenv("XDG_DATA_HOME", c.xdg->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    auto path = append_support_trace_to_file("e", std::nullopt);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, c.expected_dir / kSupportTraceFileName);
    EXPECT_TRUE(fs::is_regular_file(*path));
  }
}

TEST_F(SupportTraceTest, FailuresNameTheStepThatFailed) {
  // A regular file where the data directory should be: the directory cannot be created.
  std::ofstream(root_ / "blocker") << "x";
  setenv("XDG_DATA_HOME", (root_ / "blocker").c_str(), 1);
  auto r = append_support_trace_to_file("e", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to create support trace directory: ")) << r.error();

  // A directory where the log file should be: it cannot be opened for appending.
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  // This makes a directory with the log's own name, so creating the parents succeeds and the
  // opening is what fails.
  fs::create_directories(log_path());
  r = append_support_trace_to_file("e", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to open support trace: Is a directory");
}

TEST_F(SupportTraceTest, AFifoOrADeviceAtTheLogIsRefusedWithoutWaiting) {
  fs::create_directories(log_path().parent_path());
  for (const char* kind : {"fifo", "link to /dev/null"}) {
    SCOPED_TRACE(kind);
    fs::remove(log_path());
    if (std::string(kind) == "fifo")
      ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/null", log_path());
    // A FIFO without a reader would hold an ordinary open for writing, and the trace lock with it.
    auto done = std::async(std::launch::async, [] { return append_support_trace_to_file("e", std::nullopt); });
    // The append runs in its own thread so that a blocked open shows as a timeout here; get() is
    // called only once the result is ready.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the append waited";
    auto r = done.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to open support trace: not a regular file");
  }
}

TEST_F(SupportTraceTest, PoisonedLockDoesNotStopLaterAppends) {
  // The lock is shared by the whole process, so its poison mark is cleared first and again at the
  // end, to keep this test apart from the others.
  support_trace_lock().clear_poison();
  try {
    auto guard = support_trace_lock().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(support_trace_lock().is_poisoned());
  EXPECT_TRUE(append_support_trace("after.poison").ok());
  EXPECT_NE(read_file(log_path()).find("\tafter.poison\t"), std::string::npos);
  support_trace_lock().clear_poison();
}

// Eight writers at once, with lines long enough that unserialised writers could tear them: first
// below the size limit (every line must arrive), then across it several times.
TEST_F(SupportTraceTest, ConcurrentAppendsNeverInterleave) {
  constexpr int kThreads = 8;
  const std::string filler(700, 'f');
  auto run_writers = [&](int per_thread) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it while the threads start. The rest is
      // taken by reference, which works because all threads are joined before run_writers returns.
      threads.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i) {
          append_support_trace("writer." + std::to_string(t),
                               "i=" + std::to_string(i) + " pad=" + filler);
        }
      });
    }
    for (auto& th : threads) th.join();
  };
  // Every line whole, and each writer's lines in its own order. Returns the number of lines.
  auto check_lines = [&]() -> size_t {
    std::string text = read_file(log_path());
    EXPECT_FALSE(text.empty());
    // EXPECT does not stop the lambda, and ASSERT cannot be used in one that returns a value, so
    // the early returns guard back() and the field indexes below.
    if (text.empty()) return 0;
    EXPECT_EQ(text.back(), '\n');
    auto lines = split(text.substr(0, text.size() - 1), '\n');
    std::vector<int> last(kThreads, -1);
    for (const auto& l : lines) {
      auto f = split(l, '\t');
      EXPECT_EQ(f.size(), 5u) << l.substr(0, 120);
      if (f.size() != 5) return 0;
      EXPECT_EQ(f[1], "1.26.1");
      EXPECT_EQ(f[2], "boundary-v1");
      EXPECT_TRUE(f[3].starts_with("writer.")) << f[3];
      EXPECT_TRUE(f[4].ends_with(" pad=" + filler));
      // "writer." has 7 characters and "i=" has 2; stoi stops at the space, so "i=12 pad=..."
      // gives 12.
      int t = std::stoi(f[3].substr(7));
      int i = std::stoi(f[4].substr(2));
      EXPECT_GT(i, last[t]);
      last[t] = i;
    }
    return lines.size();
  };

  run_writers(60);  // about 370 KB
  EXPECT_EQ(check_lines(), 8u * 60u);

  // The numbers start at 0 again, so the order check holds only because a rotation has dropped the
  // first run's lines. A limit large enough for both runs would make it fail.
  run_writers(400);  // about 2.4 MB more: several rotations
  check_lines();
  // The size is judged before a line is added, so the file may pass the limit by one line: 42
  // bytes up to the detail, 10 for "i=399 pad=", 700 of filler and the newline give 753, below
  // 800.
  EXPECT_LE(fs::file_size(log_path()), kSupportTraceMaxBytes + 800);
}

TEST_F(SupportTraceTest, CommandAnswersThePathAndAcceptsNullDetail) {
  // A null detail counts as an absent one and leaves the last field empty.
  auto r = dispatch_for_test("write_support_trace", {{"event", "page.event"}, {"detail", nullptr}});
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_EQ(*r, json(log_path().string()));
  r = dispatch_for_test("write_support_trace", {{"event", "page.other"}, {"detail", "a\nb"}});
  ASSERT_TRUE(r.ok()) << r.error().dump();
  auto lines = split(read_file(log_path()), '\n');
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("\tpage.event\t"));
  EXPECT_TRUE(lines[1].ends_with("\tpage.other\ta b"));

  // A wrong argument type fails before anything is written.
  r = dispatch_for_test("write_support_trace", {{"event", 5}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(split(read_file(log_path()), '\n').size(), 3u);
}

}  // namespace
