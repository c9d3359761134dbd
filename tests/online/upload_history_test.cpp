// The upload history file in a private data directory.
#include "online/upload_history.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace pixmaron;
using namespace pixmaron::online;
namespace fs = std::filesystem;

namespace {

// Exercises the stored upload history through its read, add and clear functions, and the parser
// for a single record. The fixture points XDG_DATA_HOME at a new temporary directory before each
// test and puts the old value back afterwards. Tests plant a file by hand or add records, then
// check both the returned JSON and what lies in the directory. The environment belongs to the
// whole process, so fixture tests must not run side by side in one process. The parser test works
// in memory and needs no fixture.
class UploadHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "pixmaron-history-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, which the local
    // string provides.
    root_ = mkdtemp(tmpl.data());
    // The value is copied because setenv below may invalidate the pointer from getenv. An empty
    // optional means the variable was unset, which TearDown restores as unset and not as empty.
    old_ = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME"))
                                        : std::nullopt;
    // "data" itself is not created here, so the code under test has to make the missing parent
    // directories.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (old_)
      setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  fs::path dir() const { return root_ / "data" / "app.pixmaron"; }
  fs::path file() const { return dir() / "upload-history.json"; }
  // A file that does not exist reads as an empty string.
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Replaces any earlier content and creates the directory first, so a test can plant a file
  // before any history call.
  void write(const std::string& bytes) {
    fs::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  // The number shows in the address and the time: rec(61) has a URL ending in /61 and timestamp
  // 1700000061, so distinct numbers give distinct records.
  static UploadRecord rec(int i) {
    return UploadRecord{"https://i.example/" + std::to_string(i),
                        "https://d.example/" + std::to_string(i), "imgbb",
                        uint64_t(1700000000 + i)};
  }
  fs::path root_;
  std::optional<std::string> old_;
};

}  // namespace

TEST_F(UploadHistoryTest, EmptyStateCreatesDirectoryButNoFile) {
  auto got = get_upload_history();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->dump(), "[]");
  EXPECT_TRUE(fs::is_directory(dir()));
  EXPECT_FALSE(fs::exists(file()));
  // Clearing a history that has no file counts as success.
  EXPECT_TRUE(clear_upload_history().ok());
}

TEST_F(UploadHistoryTest, WritesTheFileByteForByte) {
  ASSERT_TRUE(
      add_upload_history(UploadRecord{"https://i.example/a", std::nullopt, "imgbb", 1}).ok());
  // The address mixes characters that must be escaped (quote, backslash, control byte, tab) with
  // ones that must stay (slash, é). The timestamp is the largest 64-bit unsigned value, which a
  // signed or floating-point path would not preserve.
  ASSERT_TRUE(
      add_upload_history(UploadRecord{"https://i.example/b\"\\/\x01\t\xC3\xA9",
                                      "https://d.example/b", "imgbb", 18446744073709551615ull})
          .ok());
  // The later addition comes first, the indent is two spaces, a missing delete_hash is written as
  // null, and no newline follows the last brace.
  EXPECT_EQ(read(),
            "{\n"
            "  \"records\": [\n"
            "    {\n"
            "      \"url\": \"https://i.example/b\\\"\\\\/\\u0001\\t\xC3\xA9\",\n"
            "      \"delete_hash\": \"https://d.example/b\",\n"
            "      \"provider\": \"imgbb\",\n"
            "      \"timestamp\": 18446744073709551615\n"
            "    },\n"
            "    {\n"
            "      \"url\": \"https://i.example/a\",\n"
            "      \"delete_hash\": null,\n"
            "      \"provider\": \"imgbb\",\n"
            "      \"timestamp\": 1\n"
            "    }\n"
            "  ]\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto got = get_upload_history();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)[1].dump(),
            R"({"url":"https://i.example/a","delete_hash":null,"provider":"imgbb","timestamp":1})");
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);

  ASSERT_TRUE(clear_upload_history().ok());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(get_upload_history()->dump(), "[]");
}

TEST_F(UploadHistoryTest, KeepsTheNewestFifty) {
  // Builds 60 records, newest first, with unknown keys at both levels and no delete_hash, to show
  // that reading skips the former and fills in null for the latter.
  std::ostringstream hand;
  hand << R"({"extra":{"x":[1]},"records":[)";
  for (int i = 60; i >= 1; i--) {
    hand << R"({"url":"https://i.example/)" << i << R"(","provider":"imgbb","timestamp":)"
         << 1700000000 + i << R"(,"note":"skipped"})" << (i > 1 ? "," : "");
  }
  hand << "]}";
  write(hand.str());
  auto all = get_upload_history();
  ASSERT_TRUE(all.ok());
  // Reading does not apply the limit of 50; only the next addition cuts the list.
  EXPECT_EQ(all->size(), 60u);
  EXPECT_EQ(
      (*all)[0].dump(),
      R"({"url":"https://i.example/60","delete_hash":null,"provider":"imgbb","timestamp":1700000060})");

  ASSERT_TRUE(add_upload_history(rec(61)).ok());
  auto cut = get_upload_history();
  ASSERT_EQ(cut->size(), 50u);
  EXPECT_EQ((*cut)[0]["url"], "https://i.example/61");
  // With number 61 in front there are 61 records; keeping 50 leaves 61 down to 12. The rewrite
  // also drops the unknown keys, as the next checks show.
  EXPECT_EQ((*cut)[49]["url"], "https://i.example/12");
  EXPECT_EQ(read().find("note"), std::string::npos);
  EXPECT_EQ(read().find("extra"), std::string::npos);
}

TEST_F(UploadHistoryTest, ReaderAcceptsArrayFormsAndRejectsBrokenFiles) {
  // Objects may also be written as arrays of their fields in order: the outer array stands for the
  // document, its one element for "records", and a record may be url, delete_hash, provider,
  // timestamp. Blanks around the document are allowed.
  write(
      R"( [[["https://i.example/x",null,"imgbb",5],{"url":"u","delete_hash":"d","provider":"p","timestamp":6}]] )"
      "\n");
  auto got = get_upload_history();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(
      got->dump(),
      R"([{"url":"https://i.example/x","delete_hash":null,"provider":"imgbb","timestamp":5},{"url":"u","delete_hash":"d","provider":"p","timestamp":6}])");

  // One fault spoils the whole document: missing or repeated fields, a negative or fractional
  // timestamp, or text after the end. Reading then gives an empty list with an ok status, not an
  // error.
  const char* rejected[] = {
      "not json",
      R"({"entries":[]})",
      R"({"records":[{"url":"u","provider":"p"}]})",
      R"({"records":[{"url":"u","provider":"p","timestamp":-1}]})",
      R"({"records":[{"url":"u","provider":"p","timestamp":1.5}]})",
      R"({"records":[{"url":"u","url":"v","provider":"p","timestamp":1}]})",
      R"({"records":[],"records":[]})",
      R"({"records":[]} [])",
      R"([])",
  };
  for (const char* doc : rejected) {
    write(doc);
    auto r = get_upload_history();
    ASSERT_TRUE(r.ok()) << doc;
    EXPECT_EQ(r->dump(), "[]") << doc;
  }
}

TEST_F(UploadHistoryTest, UnreadableFileIsKeptAsideBeforeItIsReplaced) {
  // Text that breaks off inside a record, so it cannot be parsed.
  const std::string broken = "{\"records\": [ {\"url\": \"https://i.example/old\"";
  write(broken);
  ASSERT_TRUE(add_upload_history(rec(1)).ok());
  auto got = get_upload_history();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0]["url"], "https://i.example/1");
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(dir()))
    if (e.path().extension() == ".corrupt") copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  // The copy keeps the original name as its prefix and ends in .corrupt, so it lies beside the new
  // file without being read as the history.
  EXPECT_EQ(copies[0].filename().string().rfind("upload-history.json.", 0), 0u);
  std::ifstream in(copies[0], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), broken);
}

TEST_F(UploadHistoryTest, InvalidUtf8FailsReadingButNotAdding) {
  // The byte 0xFF cannot occur in UTF-8. Unlike malformed JSON, which reads as empty, this makes
  // reading return an error; an addition still goes through and starts a new list.
  write("{\"records\":[{\"url\":\"\xFF\",\"provider\":\"p\",\"timestamp\":1}]}");
  auto got = get_upload_history();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Failed to read history: ", 0), 0u);
  ASSERT_TRUE(add_upload_history(rec(2)).ok());
  EXPECT_EQ(get_upload_history()->size(), 1u);
}

TEST_F(UploadHistoryTest, ReadErrorsAreReportedNotOverwritten) {
  fs::create_directories(file());  // a directory where the file should be
  // A directory makes the addition fail and stays in place, unlike the FIFO, the link and the
  // oversized file in the next test, which an addition moves aside.
  auto add = add_upload_history(rec(1));
  ASSERT_FALSE(add.ok());
  EXPECT_EQ(add.error().rfind("Failed to read history: ", 0), 0u) << add.error();
  EXPECT_TRUE(fs::is_directory(file()));
  auto get = get_upload_history();
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(get.error().rfind("Failed to read history: ", 0), 0u);
  auto clear = clear_upload_history();
  ASSERT_FALSE(clear.ok());
  EXPECT_EQ(clear.error().rfind("Failed to clear history: ", 0), 0u);
}

// What stands at the path in place of a history: reading says so at once, clearing removes it
// and an addition puts it aside and writes a new history.
TEST_F(UploadHistoryTest, WhatIsNotARegularFileIsUnreadableAndHoldsNothingUp) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* why;
  };
  // The last case holds valid JSON padded with 9437184 spaces, so only its size, above the limit
  // of 8388608 bytes, can be the reason for refusal.
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); }, "not a regular file"},
      {"a file of 9 MiB", [&] { write("{\"records\":[]}" + std::string(9 << 20, ' ')); },
       "larger than 8388608 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty directory; otherwise .corrupt files from the case before
    // would spoil the count of one.
    fs::remove_all(dir());
    fs::create_directories(dir());
    c.make();
    // Each call runs on a thread of its own and must answer within seconds.
    auto soon = [&](auto fn) {
      auto f = std::async(std::launch::async, fn);
      bool ready = f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      if (!ready) {
        int fd = ::open(file().c_str(), O_RDWR | O_NONBLOCK);  // releases a reader of the FIFO
        // Closing this end gives the released reader an end of file, so f.get() below can return
        // instead of hanging the test.
        if (fd >= 0) ::close(fd);
      }
      EXPECT_TRUE(ready) << "the call waited";
      return f.get();
    };
    auto got = soon([] { return get_upload_history(); });
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), std::string("Failed to read history: ") + c.why);
    auto added = soon([] { return add_upload_history(rec(1)); });
    ASSERT_TRUE(added.ok()) << added.error();
    got = soon([] { return get_upload_history(); });
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(got->size(), 1u);
    size_t aside = 0;
    for (const auto& e : fs::directory_iterator(dir())) aside += e.path().extension() == ".corrupt";
    EXPECT_EQ(aside, 1u) << "what stood there is kept aside";
    ASSERT_TRUE(soon([] { return clear_upload_history(); }).ok());
    // symlink_status examines the entry itself and does not follow it, so even a link without a
    // target would count as still present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
  }
  // Clearing removes a FIFO without opening it.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  ASSERT_TRUE(clear_upload_history().ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
}

TEST_F(UploadHistoryTest, DataDirectoryFailures) {
  // A file where the data directory should be.
  fs::create_directories(root_ / "data");
  std::ofstream(root_ / "data" / "app.pixmaron") << "x";
  auto r = add_upload_history(rec(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to create data dir: ", 0), 0u) << r.error();

  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // A relative XDG_DATA_HOME is invalid under the XDG rules, and with HOME unset as well the
  // lookup is left with its last resort.
  setenv("XDG_DATA_HOME", "relative/dir", 1);
  unsetenv("HOME");
  auto none = get_upload_history();
  // Put back before the check, so no failure can leave later tests without HOME; TearDown takes
  // care of XDG_DATA_HOME.
  setenv("HOME", home.c_str(), 1);
  // Without HOME the account database still names a home; only check the message form if any.
  if (!none.ok()) EXPECT_EQ(none.error(), "No app data dir: unknown path");
}

TEST_F(UploadHistoryTest, ConcurrentAddsLoseNothing) {
  std::vector<std::thread> threads;
  // 8 threads with 5 additions each make 40 records, below the limit of 50, so a smaller count can
  // only mean that one addition overwrote another.
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t] {
      // The factor 100 keeps the threads' numbers apart: 0 to 4, 100 to 104 and so on. A failed
      // ASSERT here leaves only the lambda, ending that thread's additions.
      for (int i = 0; i < 5; i++) ASSERT_TRUE(add_upload_history(rec(t * 100 + i)).ok());
    });
  }
  for (auto& th : threads) th.join();
  auto got = get_upload_history();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 40u);
  std::set<std::string> urls;
  for (const auto& r : *got) urls.insert(r["url"].get<std::string>());
  // 40 different addresses rule out a duplicate standing in for a lost record.
  EXPECT_EQ(urls.size(), 40u);
}

TEST(UploadRecordReader, ArgumentFormsAndRefusals) {
  struct Case {
    const char* input;
    // Null means that the input must be accepted.
    const char* error;
  };
  // delete_hash may be absent or null but not a number, and an unknown key is ignored. The array
  // form needs exactly four elements, with different messages for too few and too many. Type
  // errors quote the value that was found.
  const Case cases[] = {
      {R"({"url":"u","provider":"p","timestamp":1})", nullptr},
      {R"({"url":"u","delete_hash":null,"provider":"p","timestamp":1,"x":1})", nullptr},
      {R"(["u","d","p",1])", nullptr},
      {R"({"provider":"p","timestamp":1})", "missing field `url`"},
      {R"({"url":"u","timestamp":1})", "missing field `provider`"},
      {R"({"url":"u","provider":"p"})", "missing field `timestamp`"},
      {R"({"url":"u","provider":"p","timestamp":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"url":"u","provider":"p","timestamp":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"url":"u","provider":"p","timestamp":"1"})", "invalid type: string \"1\", expected u64"},
      {R"({"url":1,"provider":"p","timestamp":1})", "invalid type: integer `1`, expected a string"},
      {R"({"url":"u","delete_hash":5,"provider":"p","timestamp":1})",
       "invalid type: integer `5`, expected a string"},
      {R"(["u","d","p"])", "invalid length 3, expected struct UploadRecord with 4 elements"},
      {R"(["u","d","p",1,2])", "invalid length 5, expected fewer elements in array"},
      {R"("u")", "invalid type: string \"u\", expected struct UploadRecord"},
  };
  for (const auto& c : cases) {
    // The inputs are all valid JSON, so a refusal comes from the record reader and not from
    // json::parse.
    auto r = parse_upload_record(json::parse(c.input));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.ok()) << c.input << ": " << (r.ok() ? "" : r.error());
    }
  }
}
