// The helper process run by hand, as the application starts it: its refusals, each with its
// category in one JSON line and exit code 1, and the copy itself on a private X server, read
// back with xclip.
#include "clipboard/helper_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <thread>

#include "clipboard/clipboard_backend.hpp"
#include "clipboard/payload_files.hpp"
#include "clipboard_test_support.hpp"

namespace pixmaron::clipboard {
namespace {

using namespace testing;

std::string failed_line(const Uuid& op, const char* category) {
  return R"({"event":"failed","operationId":")" + op.str() + R"(","category":")" + category +
         "\"}\n";
}
std::string ready_line(const Uuid& op) {
  return R"({"event":"ready","operationId":")" + op.str() + "\"}\n";
}

class HelperProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    png_ = make_png(4, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, test_rgba(4, 3));
    path_ = payload_path_for(op_);
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    std::error_code ec;
    for (auto& p : extra_) std::filesystem::remove(p, ec);
  }
  std::vector<std::string> args(const std::string& identity) {
    return {"--operation-id", op_.str(), "--png", path_.string(), "--payload-identity", identity};
  }
  void write_payload(const std::vector<uint8_t>& bytes, mode_t mode = 0600) {
    write_file(path_, bytes, mode);
  }
  const Uuid op_ = Uuid::v4();
  std::vector<uint8_t> png_;
  std::filesystem::path path_;
  std::vector<std::filesystem::path> extra_;
};

TEST_F(HelperProcess, RefusedPayloadsAnswerTheirCategoryAndStayUntouched) {
  auto truncated = png_;
  truncated.resize(truncated.size() - 20);
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // writes the payload, returns the identity to pass
    const char* category;
    bool file_left;  // the payload is left exactly as written
  };
  std::vector<uint8_t> too_big(kMaxPayloadBytes + 1, 0);
  std::copy(png_.begin(), png_.end(), too_big.begin());
  const Case cases[] = {
      {"mode 0644",
       [&] {
         write_payload(png_, 0644);
         return identity_of(path_);
       },
       "permissionDenied", true},
      {"wrong identity",
       [&] {
         write_payload(png_);
         return std::string("1:2");
       },
       "invalidPayload", true},
      {"50 MiB + 1",
       [&] {
         write_payload(too_big);
         return identity_of(path_);
       },
       "invalidPayload", true},
      {"empty file",
       [&] {
         write_payload({});
         return identity_of(path_);
       },
       "invalidPayload", true},
      {"symbolic link",
       [&] {
         auto target = payload_path_for(op_, "target");
         extra_.push_back(target);
         write_file(target, png_, 0600);
         ::unlink(path_.c_str());
         [[maybe_unused]] int r = ::symlink(target.c_str(), path_.c_str());
         return identity_of(target);
       },
       "invalidPayload", true},
      {"another user's file",
       [&] {
         write_payload(png_);
         if (::chown(path_.c_str(), 65534, 65534) != 0) return std::string();
         return identity_of(path_);
       },
       "permissionDenied", true},
      // A second name under the payload name for a private file elsewhere: the file keeps
      // its content (the path reads the same inode, so "left" covers the private file too).
      {"hard link to a private file",
       [&] {
         std::string dir = payload_path_for(op_).parent_path() / "pixmaron-private-XXXXXX";
         std::vector<char> buf(dir.begin(), dir.end());
         buf.push_back('\0');
         if (!::mkdtemp(buf.data())) return std::string();
         std::filesystem::path secret = std::filesystem::path(buf.data()) / "secret";
         extra_.push_back(secret);
         extra_.push_back(secret.parent_path());
         write_file(secret, png_, 0600);
         ::unlink(path_.c_str());
         if (::link(secret.c_str(), path_.c_str()) != 0) return std::string();
         return identity_of(path_);
       },
       "permissionDenied", true},
      // A corrupt PNG is noticed only after the file was emptied: it is removed.
      {"truncated PNG",
       [&] {
         write_payload(truncated);
         return identity_of(path_);
       },
       "invalidPayload", false},
  };
  for (const auto& c : cases) {
    std::string identity = c.prepare();
    if (identity.empty()) continue;  // not root: cannot give the file away
    auto before = read_file(path_);
    auto r = run_helper(args(identity));
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, failed_line(op_, c.category)) << c.name;
    if (c.file_left)
      EXPECT_EQ(read_file(path_), before) << c.name;
    else
      EXPECT_FALSE(std::filesystem::exists(path_)) << c.name;
    ::unlink(path_.c_str());
  }
}

TEST_F(HelperProcess, CommandLineErrors) {
  write_payload(png_);
  const std::string id = identity_of(path_);
  const std::string op = op_.str();
  const std::string png = path_.string();

  // Acknowledged owner: refused, file left as it is.
  auto r = run_helper({"--operation-id", op, "--png", png, "--payload-identity", id,
                       "--require-acknowledged-owner"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, failed_line(op_, "unsupported"));
  EXPECT_EQ(read_file(path_), png_);

  // No usable operation id: nothing is written.
  for (auto bad : std::vector<std::vector<std::string>>{
           {"--png", png, "--payload-identity", id},
           {"--operation-id", "not-a-uuid", "--png", png, "--payload-identity", id},
           {"--png", png, "--payload-identity", id, "--operation-id"}}) {
    r = run_helper(bad);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(path_), png_);

  // Operation id twice: its category for the first id; an option's value may look like one.
  r = run_helper({"--operation-id", op, "--operation-id", Uuid::v4().str()});
  EXPECT_EQ(r.out, failed_line(op_, "invalidOperationId"));
  r = run_helper({"--operation-id", op, "--png", "--payload-identity"});
  EXPECT_EQ(r.out, failed_line(op_, "invalidPayload"));
  // The braced form is accepted on the command line; the answer carries the canonical form.
  r = run_helper({"--operation-id", "{" + op + "}", "--clipboard-helper"});
  EXPECT_EQ(r.out, failed_line(op_, "invalidPayload"));

  // --png missing: invalidPayload, nothing to clean up.
  r = run_helper({"--operation-id", op, "--payload-identity", id});
  EXPECT_EQ(r.out, failed_line(op_, "invalidPayload"));
  EXPECT_EQ(read_file(path_), png_);

  // An unknown option with a usable payload: the payload is emptied and removed first.
  r = run_helper({"--operation-id", op, "--png", png, "--payload-identity", id, "--verbose"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, failed_line(op_, "invalidPayload"));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(HelperProcess, NoDisplayIsPermissionDeniedAndThePayloadIsGone) {
  std::optional<std::string> display;
  if (const char* d = std::getenv("DISPLAY")) display = d;
  ::unsetenv("DISPLAY");
  write_payload(png_);
  auto r = run_helper(args(identity_of(path_)));
  if (display) ::setenv("DISPLAY", display->c_str(), 1);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, failed_line(op_, "permissionDenied"));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A chunk with its length and CRC, inserted at `at` (33 is right after IHDR).
std::vector<uint8_t> with_chunk(std::vector<uint8_t> png, size_t at, const char* type,
                                const std::string& data) {
  std::vector<uint8_t> c(4);
  uint32_t n = static_cast<uint32_t>(data.size());
  c = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), data.begin(), data.end());
  uLong crc = crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4));
  for (int shift : {24, 16, 8, 0}) c.push_back(uint8_t(crc >> shift));
  png.insert(png.begin() + static_cast<ptrdiff_t>(at), c.begin(), c.end());
  return png;
}

// Waits until xclip reads a PNG that decodes to `rgba`.
::testing::AssertionResult clipboard_holds(const std::vector<uint8_t>& rgba, uint32_t w,
                                           uint32_t h) {
  auto png = xclip_read_png();
  if (!png) return ::testing::AssertionFailure() << "xclip could not read image/png";
  uint32_t gw = 0, gh = 0;
  auto got = decode_rgba(*png, gw, gh);
  if (!got) return ::testing::AssertionFailure() << "not a PNG (" << png->size() << " bytes)";
  if (gw != w || gh != h) return ::testing::AssertionFailure() << "size " << gw << "x" << gh;
  if (*got != rgba) return ::testing::AssertionFailure() << "pixels differ";
  return ::testing::AssertionSuccess();
}

TEST_F(HelperProcess, CopiesToTheX11ClipboardAndKeepsItAfterExit) {
  PrivateXServer x;
  ASSERT_TRUE(x.ok());
  auto rgba = test_rgba(300, 200);
  write_payload(make_png(300, 200, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba));
  auto r = run_helper(args(identity_of(path_)));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, ready_line(op_));
  EXPECT_FALSE(std::filesystem::exists(path_));
  // The helper has exited; the image is still there, and reads back the same more than once.
  EXPECT_TRUE(clipboard_holds(rgba, 300, 200));
  EXPECT_TRUE(clipboard_holds(rgba, 300, 200));

  // A second copy replaces the first; a large one goes through INCR transfers.
  const Uuid op2 = Uuid::v4();
  auto path2 = payload_path_for(op2);
  extra_.push_back(path2);
  auto noise = noise_rgba(1600, 1200);
  write_file(path2, make_png(1600, 1200, PNG_COLOR_TYPE_RGB_ALPHA, 8, noise), 0600);
  r = run_helper({"--operation-id", op2.str(), "--png", path2.string(), "--payload-identity",
                  identity_of(path2)});
  EXPECT_EQ(r.out, ready_line(op2));
  EXPECT_TRUE(clipboard_holds(noise, 1600, 1200));
  // The first server gave up when the second took the selection.
  int servers = 0;
  for (int i = 0; i < 50 && (servers = count_detached_servers(x.display())) != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(servers, 1);

  // Another client takes the selection: the detached server gives up and exits.
  auto text = write_script("xclip-in.sh", "echo hello | xclip -selection clipboard -i");
  run_process(text, {text.string()});
  auto out = run_process("/usr/bin/xclip", {"xclip", "-selection", "clipboard", "-o"});
  EXPECT_EQ(out.out, "hello\n");
  for (int i = 0; i < 50 && (servers = count_detached_servers(x.display())) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(servers, 0);
}

TEST_F(HelperProcess, APlainPayloadIsOfferedAsItIsAndAnyOtherIsEncodedAfresh) {
  PrivateXServer x;
  ASSERT_TRUE(x.ok());
  const auto rgba = test_rgba(120, 80);
  const auto plain = make_png(120, 80, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
  const auto tagged = with_chunk(plain, 33, "tEXt", std::string("Comment\0secret", 14));
  for (const auto* payload : {&plain, &tagged}) {
    write_payload(*payload);
    auto r = run_helper(args(identity_of(path_)));
    ASSERT_EQ(r.out, ready_line(op_));
    auto got = xclip_read_png();
    ASSERT_TRUE(got);
    EXPECT_TRUE(clipboard_holds(rgba, 120, 80));
    if (payload == &plain) {
      EXPECT_EQ(*got, plain);
    } else {
      EXPECT_EQ(std::search(got->begin(), got->end(), std::begin("secret"), std::end("secret") - 1),
                got->end())
          << "the text chunk reached the clipboard";
    }
  }
}

TEST_F(HelperProcess, GreyAndSixteenBitImagesArriveAsEightBitRgba) {
  PrivateXServer x;
  ASSERT_TRUE(x.ok());
  // Grey with alpha: (L, A) → (L, L, L, A).
  std::vector<uint8_t> ga = {10, 255, 20, 128, 30, 0, 40, 1};
  write_payload(make_png(2, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, ga));
  auto r = run_helper(args(identity_of(path_)));
  ASSERT_EQ(r.out, ready_line(op_));
  EXPECT_TRUE(
      clipboard_holds({10, 10, 10, 255, 20, 20, 20, 128, 30, 30, 30, 0, 40, 40, 40, 1}, 2, 2));

  // 16-bit truecolour, interlaced: high bytes kept, alpha added.
  std::vector<uint8_t> rgb16 = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc,
                                0xff, 0x00, 0x00, 0xff, 0x80, 0x80};
  write_payload(make_png(2, 1, PNG_COLOR_TYPE_RGB, 16, rgb16, true));
  r = run_helper(args(identity_of(path_)));
  ASSERT_EQ(r.out, ready_line(op_));
  EXPECT_TRUE(clipboard_holds({0x12, 0x56, 0x9a, 255, 0xff, 0x00, 0x80, 255}, 2, 1));

  // Palette of depth 2.
  std::vector<png_color> pal = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  write_payload(make_png(3, 1, PNG_COLOR_TYPE_PALETTE, 2, {0b00011000}, false, pal));
  r = run_helper(args(identity_of(path_)));
  ASSERT_EQ(r.out, ready_line(op_));
  EXPECT_TRUE(clipboard_holds({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}, 3, 1));
}

// Whether a payload may be offered as it stands: only a plain 8-bit RGB or RGBA PNG read to its
// clean end; every other payload still decodes and is encoded afresh.
TEST(PayloadDecoder, TellsPlainPayloadsFromOnesToEncodeAgain) {
  const auto rgba = test_rgba(5, 4);
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);
  const auto plain = make_png(5, 4, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
  auto bad_iend = plain;
  bad_iend.back() ^= 1;
  auto trailing = plain;
  trailing.push_back(0);
  struct Case {
    const char* name;
    std::vector<uint8_t> png;
    bool plain;
  };
  const Case cases[] = {
      {"RGBA", plain, true},
      {"RGB", make_png(5, 4, PNG_COLOR_TYPE_RGB, 8, rgb), true},
      {"RGBA interlaced", make_png(5, 4, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba, true), false},
      {"16-bit RGB", make_png(1, 1, PNG_COLOR_TYPE_RGB, 16, {1, 2, 3, 4, 5, 6}), false},
      {"grey", make_png(2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 9}), false},
      {"palette", make_png(1, 1, PNG_COLOR_TYPE_PALETTE, 8, {0}, false, {{1, 2, 3}}), false},
      {"with a text chunk", with_chunk(plain, 33, "tEXt", std::string("Comment\0secret", 14)),
       false},
      {"with tRNS",
       with_chunk(make_png(5, 4, PNG_COLOR_TYPE_RGB, 8, rgb), 33, "tRNS", std::string(6, '\0')),
       false},
      {"without IEND", std::vector<uint8_t>(plain.begin(), plain.end() - 12), false},
      {"IEND with a wrong CRC", bad_iend, false},
      {"a byte after IEND", trailing, false},
  };
  // The decoder and the fast check of plain payloads agree on every one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_payload_png(c.png);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->payload_is_plain, c.plain);
    EXPECT_EQ(plain_payload_checks_out(c.png), c.plain);
  }
  auto img = decode_payload_png(cases[0].png);
  EXPECT_EQ(img->rgba, rgba);
}

// A PNG from filtered scanlines as given (each row's filter byte first), deflated in one IDAT.
std::vector<uint8_t> png_of_scanlines(uint32_t w, uint32_t h, uint8_t color_type,
                                      const std::vector<uint8_t>& scanlines) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto be = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  png = with_chunk(png, png.size(), "IHDR",
                   be(w) + be(h) + std::string{8, char(color_type), 0, 0, 0});
  uLongf n = compressBound(static_cast<uLong>(scanlines.size()));
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, scanlines.data(),
           static_cast<uLong>(scanlines.size()));
  z.resize(n);
  png = with_chunk(png, png.size(), "IDAT", z);
  return with_chunk(png, png.size(), "IEND", "");
}

// Plain payloads that are damaged: the fast check refuses each, and the decoder, which has the
// last word, refuses them too, or accepts one with surplus image data as a payload to encode
// again.
TEST(PayloadDecoder, DamagedPlainPayloadsAreRefusedByBothRoads) {
  // Two RGB rows of two pixels, filters none and Paeth.
  std::vector<uint8_t> rows = {0, 1, 2, 3, 4, 5, 6, 4, 7, 8, 9, 10, 11, 12};
  const auto good = png_of_scanlines(2, 2, 2, rows);
  ASSERT_TRUE(plain_payload_checks_out(good));
  ASSERT_TRUE(decode_payload_png(good).ok());
  auto bad_filter = rows;
  bad_filter[7] = 5;
  auto idat_crc = good;
  idat_crc[good.size() - 13] ^= 1;  // the last byte of IDAT's CRC
  auto short_rows = rows;
  short_rows.pop_back();
  struct Case {
    const char* name;
    std::vector<uint8_t> png;
    bool decodes;
  };
  const Case cases[] = {
      {"unknown filter type", png_of_scanlines(2, 2, 2, bad_filter), false},
      {"wrong IDAT CRC", idat_crc, false},
      {"one byte short", png_of_scanlines(2, 2, 2, short_rows), false},
      {"one row too many", png_of_scanlines(2, 1, 2, rows), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(plain_payload_checks_out(c.png));
    auto img = decode_payload_png(c.png);
    ASSERT_EQ(img.ok(), c.decodes);
    if (c.decodes) EXPECT_FALSE(img->payload_is_plain);
  }
}

TEST(PayloadDecoder, RefusesBudgetAndCorruptImagesBeforeDecoding) {
  // A small file that announces a huge image is refused by its header sizes alone.
  auto png = make_png(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4});
  png[16] = 0x00;
  png[17] = 0x00;
  png[18] = 0x20;
  png[19] = 0x00;  // width 8192
  png[20] = 0x00;
  png[21] = 0x00;
  png[22] = 0x40;
  png[23] = 0x00;  // height 16384
  EXPECT_EQ(decode_payload_png(png).error(), Category::InvalidPayload);
  auto ok = make_png(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4});
  auto img = decode_payload_png(ok);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->rgba, (std::vector<uint8_t>{1, 2, 3, 4}));
  ok.resize(ok.size() - 12);  // IEND gone: the decoder may still accept it; IDAT cut is not
  ok.resize(40);
  EXPECT_EQ(decode_payload_png(ok).error(), Category::InvalidPayload);
}

}  // namespace
}  // namespace pixmaron::clipboard
