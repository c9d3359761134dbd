// PNG header check, payload file creation, the name rule and the verified scrub and removal.
#include "clipboard/payload_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clipboard_test_support.hpp"

namespace pixmaron::clipboard {
namespace {

using namespace testing;

// The first 33 bytes of a PNG: signature, IHDR length, type, fields and a (wrong) CRC.
std::vector<uint8_t> header(uint32_t w, uint32_t h, uint8_t depth, uint8_t ct,
                            uint8_t interlace = 0, uint32_t chunk_len = 13) {
  // The fields add up to the 33 bytes: 8 of signature, 4 of chunk length, 4 of type, 4 each for
  // width and height, 5 single-byte fields and 4 of CRC.
  std::vector<uint8_t> v = {137, 80, 78, 71, 13, 10, 26, 10};
  // PNG stores integers with the high byte first, so the shifts run 24, 16, 8, 0: a width of 8193
  // is pushed as 0, 0, 32, 1.
  auto be = [&](uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
  };
  be(chunk_len);
  v.insert(v.end(), {'I', 'H', 'D', 'R'});
  be(w);
  be(h);
  // The two fixed zeros are the compression and filter methods, the one value the standard defines
  // for each.
  v.insert(v.end(), {depth, ct, 0, 0, interlace});
  be(0xdeadbeef);
  return v;
}

// These headers carry the wrong CRC and still have to pass, so the sizes come from the fields
// alone.
TEST(PngHeader, SizesFromTheHeader) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // A scan line costs one filter byte plus its packed pixels: 10 pixels of 4 bits take 1 + 5
    // bytes, twice for two rows. Interlacing splits the 3x3 image into passes of 5, 5, 9, 10 and
    // 13 bytes, hence 42 rather than 39. The decoded size is 4 bytes a pixel except for grey,
    // which takes 2 here and then needs 4 more for the conversion.
    uint64_t scan, decoded, conversion;
  } cases[] = {
      {"1x1 rgba8", header(1, 1, 8, 6), 5, 4, 0},
      {"3x3 rgba8 interlaced", header(3, 3, 8, 6, 1), 42, 36, 0},
      {"1x1 grey1", header(1, 1, 1, 0), 2, 2, 4},
      {"10x2 palette4", header(10, 2, 4, 3), 2 * (1 + 5), 80, 0},
      {"2x1 rgb16", header(2, 1, 16, 2), 13, 8, 0},
      {"8192x16384 rgba8", header(8192, 16384, 8, 6), 16384ull * (1 + 8192 * 4),
       8192ull * 16384 * 4, 0},
  };
  for (const auto& c : cases) {
    auto p = validate_png_header(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(p.ok()) << c.name;
    EXPECT_EQ(p->scanline_bytes, c.scan) << c.name;
    EXPECT_EQ(p->decoded_bytes, c.decoded) << c.name;
    EXPECT_EQ(p->conversion_bytes, c.conversion) << c.name;
  }
  // The largest image that passes the pixel limit still fails the decode budget.
  auto big = header(8192, 16384, 8, 6);
  // Both results are dereferenced unchecked; the same large header has just passed as the table's
  // last row. Its decoded pixels alone take 512 MiB, against about 4 MB for the 1000x1000 image.
  EXPECT_FALSE(within_decode_budget(big.size(), *validate_png_header(big.data(), big.size())));
  auto small = header(1000, 1000, 8, 6);
  EXPECT_TRUE(within_decode_budget(small.size(), *validate_png_header(small.data(), small.size())));
}

TEST(PngHeader, RefusesWhatThePngStandardDoesNotAllow) {
  // One byte short of the full header, with everything before it valid, so the length alone is at
  // fault.
  auto short_one = header(1, 1, 8, 6);
  short_one.pop_back();
  auto bad_sig = header(1, 1, 8, 6);
  bad_sig[1] = 'Q';
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"palette depth 16", header(1, 1, 16, 3)},
      {"rgb depth 4", header(1, 1, 4, 2)},
      {"colour type 5", header(1, 1, 8, 5)},
      {"interlace 2", header(1, 1, 8, 6, 2)},
      {"first chunk length 14", header(1, 1, 8, 6, 0, 14)},
      {"zero width", header(0, 1, 8, 6)},
      {"too many pixels", header(8193, 16384, 8, 6)},
      {"32 bytes", short_one},
      {"signature", bad_sig},
      {"empty", {}},
  };
  // The pixel limit is tested one column past the accepted 8192x16384. The empty row may pass a
  // null pointer with size 0, which has to be refused before a byte is read.
  for (const auto& c : cases)
    EXPECT_FALSE(validate_png_header(c.bytes.data(), c.bytes.size()).ok()) << c.name;
}

TEST(PayloadName, RuleAndTemporaryDirectory) {
  const auto dir = payload_temp_dir();
  const Uuid op = Uuid::v4();
  const std::string upper = [&] {
    std::string s = op.str();
    // The cast to unsigned char matters because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  }();
  // The suffix may have any of the lengths tried here, and the id is read in either case. A
  // doubled slash after the directory makes no difference either.
  EXPECT_EQ(parse_payload_file_name(dir / ("pixmaron-clipboard-" + op.str() + "-Ab12Cd")), op);
  EXPECT_EQ(parse_payload_file_name(dir / ("pixmaron-clipboard-" + upper + "-x")), op);
  EXPECT_EQ(parse_payload_file_name(std::filesystem::path(dir.string() + "//") /
                                    ("pixmaron-clipboard-" + op.str() + "-x")),
            op);
  // An empty suffix, two swapped letters in the prefix and a file one directory further down each
  // break the rule on their own.
  EXPECT_FALSE(parse_payload_file_name(dir / ("pixmaron-clipboard-" + op.str() + "-")));
  EXPECT_FALSE(parse_payload_file_name(dir / ("pixmaron-clipbaord-" + op.str() + "-x")));
  EXPECT_FALSE(parse_payload_file_name(dir / "sub" / ("pixmaron-clipboard-" + op.str() + "-x")));
}

class PayloadFiles : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too. Results of unlink are ignored because a test may already have
  // removed its file.
  void TearDown() override {
    for (auto& p : cleanup_) ::unlink(p.c_str());
  }
  // Hands the path back so that a test can register it in the same expression that makes it.
  std::filesystem::path track(std::filesystem::path p) {
    cleanup_.push_back(p);
    return p;
  }
  std::vector<std::filesystem::path> cleanup_;
  // Each test gets its own fixture object and so a fresh id, which keeps its file names apart from
  // those of other tests.
  const Uuid op_ = Uuid::v4();
};

TEST_F(PayloadFiles, CreationIsPrivateExactAndNamedByTheOperation) {
  ::umask(0077 | 0200);  // a umask that would also take the owner's write bit
  std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  // Under this umask a file opened with mode 0600 would end up as 0400, so the 0600 expected below
  // shows that the mode does not depend on the umask. The umask belongs to the whole process, so
  // it is put back before the first ASSERT can leave the test.
  auto p = create_payload_file(op_, data.data(), data.size());
  ::umask(022);
  ASSERT_TRUE(p.ok());
  track(p->path());
  EXPECT_TRUE(p->path().is_absolute());
  std::string name = p->path().filename().string();
  // 19 characters of prefix, 36 of id, a dash and a 6-character suffix.
  EXPECT_EQ(name.size(), 62u);
  EXPECT_EQ(parse_payload_file_name(p->path()), op_);
  struct stat st {};
  // lstat does not follow a link, so the mode and identity checked are those of the name itself.
  ASSERT_EQ(::lstat(p->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(p->path()), data);
  EXPECT_EQ(PayloadIdentity({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}),
            p->identity());
  EXPECT_GE(p->fd(), 0);
  EXPECT_TRUE(validate_payload_path(p->path(), op_).ok());
  EXPECT_EQ(validate_payload_path(p->path(), Uuid::v4()).error(), Category::InvalidPayload);
}

TEST_F(PayloadFiles, ValidationRefusesLinksModesSizesAndOwners) {
  auto path = track(payload_path_for(op_));
  auto target = track(payload_path_for(op_, "target"));
  // The target would satisfy the size and mode rules itself, so the refusal below is due to the
  // link.
  write_file(target, {1}, 0600);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(validate_payload_path(path, op_).error(), Category::InvalidPayload);
  ::unlink(path.c_str());

  struct Case {
    const char* name;
    mode_t mode;
    size_t size;
    std::optional<Category> want;
  } cases[] = {
      {"0600", 0600, 10, std::nullopt},
      {"4600 passes: only the nine bits count", 04600, 10, std::nullopt},
      {"0640", 0640, 10, Category::PermissionDenied},
      {"0700", 0700, 10, Category::PermissionDenied},
      {"0644", 0644, 10, Category::PermissionDenied},
      {"empty", 0600, 0, Category::InvalidPayload},
      {"50 MiB", 0600, kMaxPayloadBytes, std::nullopt},
      {"50 MiB + 1", 0600, kMaxPayloadBytes + 1, Category::InvalidPayload},
  };
  for (const auto& c : cases) {
    // Every row rewrites the same path, so name and operation stay valid and just the mode and
    // size vary.
    write_file(path, std::vector<uint8_t>(c.size, 7), c.mode);
    auto r = validate_payload_path(path, op_);
    // error() is read only from a failed result; an unexpected success shows up as nullopt in the
    // comparison.
    if (c.want)
      EXPECT_EQ(r.ok() ? std::nullopt : std::optional(r.error()), c.want) << c.name;
    else
      EXPECT_TRUE(r.ok()) << c.name;
  }
  // The recheck accepts the empty file that validation refuses, as a scrubbed payload has length
  // zero.
  write_file(path, {}, 0600);
  EXPECT_TRUE(recheck_payload_path(path, op_).ok());
  // Giving a file away needs root. The file is filled first so that its size cannot be the reason
  // for the refusal.
  if (geteuid() == 0) {
    write_file(path, {1, 2}, 0600);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(validate_payload_path(path, op_).error(), Category::PermissionDenied);
  }
  EXPECT_EQ(validate_payload_file("relative/path", false).error(), Category::InvalidPayload);
}

TEST_F(PayloadFiles, ScrubAndRemoveOnlyTheRecordedFile) {
  std::vector<uint8_t> data(100, 9);
  auto p = create_payload_file(op_, data.data(), data.size());
  ASSERT_TRUE(p.ok());
  const auto path = track(p->path());
  const auto id = p->identity();

  // Another file put in its place: neither scrubbed nor removed, and left as it is.
  auto other = track(payload_path_for(op_, "other"));
  // Same bytes and mode as the original, made while the original still exists: the inode is what
  // tells them apart once the rename has put it under the payload's name.
  write_file(other, data, 0600);
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(scrub_payload_path(path, op_, id).error(), Category::PermissionDenied);
  EXPECT_EQ(remove_payload_file(path, op_, id).error(), Category::PermissionDenied);
  EXPECT_EQ(read_file(path), data);
  // The creation descriptor still names the original (now unlinked) file.
  EXPECT_EQ(scrub_payload_fd(p->fd(), *fd_identity(::open(path.c_str(), O_RDONLY))).error(),
            Category::PermissionDenied);
  ::unlink(path.c_str());

  auto q = create_payload_file(op_, data.data(), data.size());
  ASSERT_TRUE(q.ok());
  track(q->path());
  // Scrubbing empties the file but keeps its name and inode, so the recorded identity still fits
  // for the removal.
  EXPECT_TRUE(scrub_payload_path(q->path(), op_, q->identity()).ok());
  EXPECT_EQ(read_file(q->path()).size(), 0u);
  EXPECT_TRUE(remove_payload_file(q->path(), op_, q->identity()).ok());
  EXPECT_FALSE(std::filesystem::exists(q->path()));
  EXPECT_TRUE(remove_payload_file(q->path(), op_, q->identity()).ok());  // gone already
}

// A hard link put under a payload name gives the file a second name: whatever it points at is
// neither accepted, nor emptied, nor removed, by path.
TEST_F(PayloadFiles, AHardLinkIsNeverEmptiedOrRemoved) {
  std::vector<uint8_t> data(64, 5);
  // mkdtemp writes the final name over the X characters, so it needs a writable string. The
  // directory sits under the payload directory because a hard link cannot cross file systems.
  std::string tmpl = (payload_temp_dir() / "pixmaron-private-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  std::filesystem::path secret = std::filesystem::path(tmpl) / "secret";
  write_file(secret, data, 0600);
  auto path = track(payload_path_for(op_));
  ASSERT_EQ(::link(secret.c_str(), path.c_str()), 0);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The identity is taken from the linked file itself, so it matches in the calls below and the
  // refusals have to come from the second name.
  auto id = fd_identity(fd);
  ::close(fd);
  ASSERT_TRUE(id);

  EXPECT_EQ(validate_payload_path(path, op_).error(), Category::PermissionDenied);
  EXPECT_EQ(recheck_payload_path(path, op_).error(), Category::PermissionDenied);
  EXPECT_EQ(scrub_payload_path(path, op_, *id).error(), Category::PermissionDenied);
  EXPECT_EQ(remove_payload_file(path, op_, *id).error(), Category::PermissionDenied);
  EXPECT_EQ(read_file(secret), data);
  EXPECT_TRUE(std::filesystem::exists(path));

  // Once the other name is gone, the file is an ordinary payload again.
  ASSERT_EQ(::unlink(secret.c_str()), 0);
  // The same path and identity that were refused above now pass, as the link count is back to one.
  EXPECT_TRUE(scrub_payload_path(path, op_, *id).ok());
  EXPECT_TRUE(remove_payload_file(path, op_, *id).ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove(tmpl);
}

}  // namespace
}  // namespace pixmaron::clipboard
