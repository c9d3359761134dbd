// The program's half of the bytes channel that needs no web process: the base64 text of an
// answer decoded into the sealed memory file the extension reads.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.hpp"
#include "shell/app_internal.hpp"

using namespace pixmaron;

namespace {

std::optional<std::string> decoded(const std::string& text) {
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  auto n = base64_decode_into(text, out.data());
  if (!n) return std::nullopt;
  return std::string(out.begin(), out.begin() + static_cast<long>(*n));
}

}  // namespace

TEST(Base64Decode, StandardPaddedTextOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TQ==", std::string("M")},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"AAAA", std::string(3, '\0')},
      {"TWF", std::nullopt},        // not a multiple of four
      {"TW=u", std::nullopt},       // padding inside
      {"T===", std::nullopt},       // three padding characters
      {"TWFu\n", std::nullopt},     // whitespace
      {"TW-_", std::nullopt},       // the URL alphabet
      {"TWFu TWFu", std::nullopt},  // a space
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.bytes) << c.text;
}

TEST(Base64Decode, TheMemoryFileHoldsExactlyTheBytesAndIsSealed) {
  std::string bytes;
  for (int i = 0; i < 100001; ++i) bytes.push_back(static_cast<char>(i * 31 + i / 7));
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  uint64_t size = 0;
  int fd = shell::bytes_file_of_base64(text, &size);
  g_free(text);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, bytes.size());
  std::string back(size, '\0');
  EXPECT_EQ(::pread(fd, back.data(), size, 0), static_cast<ssize_t>(size));
  EXPECT_EQ(back, bytes);
  // Nothing can change what the web process reads.
  EXPECT_NE(::pwrite(fd, "x", 1, 0), 1);
  EXPECT_NE(::ftruncate(fd, 10), 0);
  ::close(fd);

  EXPECT_EQ(shell::bytes_file_of_base64("not base64!", &size), -1);
}

// A long text is decoded in parts on several threads: the file holds the same bytes, whatever
// length the last part has, and a fault in any part (padding where a part ends, a character
// outside the alphabet far into the text) refuses the whole text as the single pass does.
TEST(Base64Decode, ALongTextDecodedInPartsIsTheSameTextDecodedAtOnce) {
  std::string bytes;
  for (int i = 0; i < 12'000'001; ++i) bytes.push_back(static_cast<char>(i * 131 + i / 251));
  const std::string whole = base64_encode(bytes);
  auto file_of = [](const std::string& text) -> std::optional<std::string> {
    uint64_t size = 0;
    int fd = shell::bytes_file_of_base64(text, &size);
    if (fd < 0) return std::nullopt;
    std::string back(size, '\0');
    EXPECT_EQ(::pread(fd, back.data(), size, 0), static_cast<ssize_t>(size));
    ::close(fd);
    return back;
  };
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> bytes;
  };
  // A padded group as the last of the first part (the text is cut into as many parts as there
  // are threads, at most eight, each a whole number of groups): only there does a part's own
  // decoding take padding as its end.
  std::string padded_inside = whole;
  const size_t parts = std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
  const size_t first_part = whole.size() / 4 / parts * 4;
  padded_inside.replace(first_part - 4, 4, "AA==");
  std::string outside = whole;
  outside[whole.size() - 4000] = '-';
  const Case cases[] = {
      {"a text with padding at its end", whole, bytes},
      {"a text of whole groups", base64_encode(bytes.substr(0, 12'000'000)), bytes.substr(0, 12'000'000)},
      {"padding inside the text", padded_inside, std::nullopt},
      {"a character outside the alphabet near its end", outside, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_of(c.text) == c.bytes, true) << c.name;
}
