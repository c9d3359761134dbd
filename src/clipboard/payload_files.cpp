/*
 * Manages the private files that hold a PNG for the helper, and judges a PNG from its header
 * without decoding it. A file is created under a name that contains its operation id, and its
 * device and inode numbers are kept as its identity. Before a file is emptied or removed by path,
 * its name is parsed, its metadata read without following links, and the file then opened and
 * compared with both that metadata and the stored identity. Scrubbing leaves an empty file behind,
 * so the later checks accept size zero while the first validation does not.
 */
#include "clipboard/payload_files.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/fd_io.hpp"
#include "common/paths.hpp"
#include "common/random.hpp"

namespace pixmaron::clipboard {

namespace {
// Components of a path with "." and empty components dropped; a leading "/" is kept as its own
// component so that relative and absolute paths never compare equal.
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    std::string s = c.string();
    // A trailing slash yields an empty component, so "/tmp/" and "/tmp/." both become "/", "tmp".
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

// Compares spelling only: symbolic links and ".." are not resolved.
bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a == b || components(a) == components(b);
}

// Every open of a payload path: never follows a final link, never blocks on a FIFO, never
// acquires a terminal, never leaks into a child.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Succeeds only when the emptying has also been synced, so a caller never takes a merely buffered
// truncation for a finished scrub.
bool truncate_and_sync(int fd) {
  int r;
  do r = ::ftruncate(fd, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return false;
  do r = ::fsync(fd);
  while (r < 0 && errno == EINTR);
  return r == 0;
}

// PNG stores integers with the high byte first: 00 00 01 00 gives 256.
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// 1 + ceil(w * channels * depth / 8), or nullopt on overflow.
std::optional<uint64_t> row_bytes(uint64_t w, uint64_t channels, uint64_t depth) {
  uint64_t bits_per_px = channels * depth;
  if (w != 0 && bits_per_px > UINT64_MAX / w) return std::nullopt;
  uint64_t bits = w * bits_per_px;
  // Rounds up without adding 7 first, which could overflow. Ten RGB pixels at depth 8 are 240
  // bits, so 30 bytes, and 31 with the filter byte that starts each PNG row; three 1-bit pixels
  // give 1 + 1 = 2.
  uint64_t bytes = bits / 8 + (bits % 8 ? 1 : 0);
  if (bytes == UINT64_MAX) return std::nullopt;
  return bytes + 1;
}

// Returns false on overflow and leaves acc unchanged.
bool add(uint64_t& acc, uint64_t v) {
  if (acc > UINT64_MAX - v) return false;
  acc += v;
  return true;
}

// Returns false on overflow, and out is then not written, so callers must test the result before
// using it.
bool mul(uint64_t a, uint64_t b, uint64_t& out) {
  if (a != 0 && b > UINT64_MAX / a) return false;
  out = a * b;
  return true;
}

// The fstat checks shared by the verified scrub and removal (identity, bits, owner, device and
// inode of the lstat reference).
bool matches_reference(int fd, const struct stat& st, const PayloadMetadata& ref,
                       const PayloadIdentity& identity) {
  // Two comparisons are made: this one with the identity recorded for the payload, the last one
  // with the file that lstat saw at the path. Both must hold for the open descriptor.
  auto id = fd_identity(fd);
  if (!id || *id != identity) return false;
  if ((st.st_mode & 0777) != (ref.mode & 0777) || (st.st_mode & 077) != 0) return false;
  // The link count is read again on the open file, since a second name could have been added after
  // the path check.
  if (st.st_uid != geteuid() || st.st_nlink != 1) return false;
  return static_cast<uint64_t>(st.st_dev) == ref.device &&
         static_cast<uint64_t>(st.st_ino) == ref.inode;
}
}  // namespace

const std::filesystem::path& payload_temp_dir() {
  // Worked out once and then fixed, so all payloads of the process share one directory even if the
  // temporary directory setting or the working directory changes.
  static const std::filesystem::path dir = [] {
    std::filesystem::path t = temp_dir();
    if (t.is_absolute()) return t;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return t;  // stays relative: creation refuses it
    return cwd / t;
  }();
  return dir;
}

std::optional<Uuid> parse_payload_file_name(const std::filesystem::path& path) {
  if (!path.has_parent_path() || !path.has_filename()) return std::nullopt;
  auto parent = path.parent_path();
  // Accepts the fixed directory and also temp_dir() as it now reads, which may be relative or
  // differ from the fixed one.
  if (!same_dir(parent, payload_temp_dir()) && !same_dir(parent, temp_dir())) return std::nullopt;
  std::string name = path.filename().string();
  // The prefix takes 19 characters and the id 36, so the second hyphen is at index 55 and at least
  // one suffix character must follow: 57 in all. Created names have a suffix of six, 62 in total;
  // the suffix itself is not checked.
  if (name.size() < 57) return std::nullopt;
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
  if (name.compare(0, 19, "pixmaron-clipboard-") != 0) return std::nullopt;
  if (name[55] != '-') return std::nullopt;
  return Uuid::parse_hyphenated(std::string_view(name).substr(19, 36));
}

Result<PngPreflight, Category> validate_png_header(const uint8_t* d, size_t len) {
  const auto bad = err(Category::InvalidPayload);
  // 33 bytes are the 8-byte signature plus a whole IHDR chunk: length 4, type 4, data 13 and
  // checksum 4. This makes every fixed index below readable. The checksum is not compared.
  if (len < 33 || len > kMaxPayloadBytes) return bad;
  static const uint8_t kSig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  for (int i = 0; i < 8; ++i)
    if (d[i] != kSig[i]) return bad;
  if (be32(d + 8) != 13 || d[12] != 'I' || d[13] != 'H' || d[14] != 'D' || d[15] != 'R') return bad;
  PngPreflight p;
  p.width = be32(d + 16);
  p.height = be32(d + 20);
  if (p.width == 0 || p.height == 0) return bad;
  p.bit_depth = d[24];
  p.color_type = d[25];
  uint8_t depth = p.bit_depth;
  uint64_t channels = 0;
  // Each colour type allows only certain depths and fixes the channels per pixel: grey 1, RGB 3,
  // palette index 1, grey with alpha 2, RGBA 4.
  switch (p.color_type) {
    case 0:
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return bad;
      channels = 1;
      break;
    case 2:
    case 4:
    case 6:
      if (depth != 8 && depth != 16) return bad;
      channels = p.color_type == 2 ? 3 : p.color_type == 4 ? 2 : 4;
      break;
    case 3:
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return bad;
      channels = 1;
      break;
    default:
      return bad;
  }
  // The PNG standard defines only compression 0 and filter method 0; interlace is 0 for none or 1
  // for Adam7.
  if (d[26] != 0 || d[27] != 0 || d[28] > 1) return bad;
  p.interlace = d[28];
  uint64_t w = p.width, h = p.height;
  if (w * h > kMaxImagePixels) return bad;  // both below 2^32: no overflow in 64 bits

  if (p.interlace == 0) {
    auto row = row_bytes(w, channels, depth);
    if (!row || !mul(h, *row, p.scanline_bytes)) return bad;
  } else {
    // The seven Adam7 passes, each as first column, first row, column step and row step.
    static const uint64_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto& ps : kPasses) {
      // Rounds up the pixels a pass takes from a row. In the second pass, which starts at column 4
      // with step 8, width 5 gives (5 - 4 + 7) / 8 = 1, while width 4 gives 0; the test also keeps
      // the unsigned subtraction from wrapping.
      uint64_t cols = w > ps[0] ? (w - ps[0] + ps[2] - 1) / ps[2] : 0;
      uint64_t rows = h > ps[1] ? (h - ps[1] + ps[3] - 1) / ps[3] : 0;
      // A pass without pixels has no rows in the stream, so it must not add filter bytes either.
      if (cols == 0 || rows == 0) continue;
      auto row = row_bytes(cols, channels, depth);
      uint64_t pass;
      if (!row || !mul(rows, *row, pass) || !add(total, pass)) return bad;
    }
    p.scanline_bytes = total;
  }
  bool grey = p.color_type == 0 || p.color_type == 4;
  // Counts 2 bytes a pixel for grey and 4 for the rest, with 4 more for converting grey. A 100 by
  // 100 grey image gives 20000 and 40000; an RGB one gives 40000 and 0.
  p.decoded_bytes = w * h * (grey ? 2 : 4);
  p.conversion_bytes = grey ? w * h * 4 : 0;
  return p;
}

// Adds the file, its scanlines, the decoded pixels, the conversion and a fixed 8388608 bytes. A
// sum that overflows is over budget; one exactly at the limit passes.
bool within_decode_budget(uint64_t payload_len, const PngPreflight& p) {
  uint64_t sum = payload_len;
  if (!add(sum, p.scanline_bytes) || !add(sum, p.decoded_bytes) || !add(sum, p.conversion_bytes))
    return false;
  if (!add(sum, 8388608)) return false;
  return sum <= 805306368;
}

HelperPayload::HelperPayload(HelperPayload&& o) noexcept
    : path_(std::move(o.path_)), identity_(o.identity_), fd_(o.fd_) {
  // The source gives up the descriptor, so only one of the two objects closes it.
  o.fd_ = -1;
}

HelperPayload& HelperPayload::operator=(HelperPayload&& o) noexcept {
  if (this != &o) {
    // The old descriptor must be closed before it is overwritten, or it would leak; the
    // self-assignment test keeps the object from closing its own.
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    identity_ = o.identity_;
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

// Closes the descriptor only; the file stays on disk until it is removed by path.
HelperPayload::~HelperPayload() {
  if (fd_ >= 0) ::close(fd_);
}

Result<HelperPayload, Category> create_payload_file(const Uuid& operation_id, const uint8_t* data,
                                                    size_t len) {
  const auto denied = err(Category::PermissionDenied);
  const auto& base = payload_temp_dir();
  if (!base.is_absolute()) return denied;
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string prefix = "pixmaron-clipboard-" + operation_id.str() + "-";
  // Only a name that is already taken leads to another try with a new suffix; any other failure
  // ends the creation at once.
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name.push_back(kChars[random_below(62)]);
    std::filesystem::path path = base / name;
    // O_EXCL makes the call fail if anything has that name, even a dangling link, so an existing
    // file is never written to.
    int fd = open_retry(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return denied;
    }
    // Until the file is complete and private, any failure removes it again.
    auto discard = [&] {
      ::unlink(path.c_str());
      ::close(fd);
      return denied;
    };
    // The file was opened non-blocking only to be safe against odd file types; writes to a
    // regular file block as usual.
    if (!write_all(fd, data, len)) return discard();
    int r;
    do r = ::fsync(fd);
    while (r < 0 && errno == EINTR);
    if (r < 0) return discard();
    // The umask may have cleared bits from the creation mode, and the later validation demands
    // exactly 0600.
    do r = ::fchmod(fd, 0600);
    while (r < 0 && errno == EINTR);
    if (r < 0) return discard();
    auto id = fd_identity(fd);
    if (!id) return discard();
    // The payload object now owns the descriptor, which stays open so that the file can later be
    // scrubbed without its path.
    return HelperPayload(std::move(path), *id, fd);
  }
  return denied;
}

Result<PayloadMetadata, Category> validate_payload_file(const std::filesystem::path& path,
                                                        bool empty_allowed) {
  const auto bad = err(Category::InvalidPayload);
  const std::string& s = path.native();
  if (s.empty() || s[0] != '/') return bad;
  struct stat st {};
  // lstat describes a link itself, so a symbolic link fails the regular-file test instead of being
  // judged by its target.
  if (::lstat(s.c_str(), &st) != 0) return bad;
  if (!S_ISREG(st.st_mode)) return bad;
  // A second name for the file means that it is not only ours: a hard link placed under a
  // payload name must never get the file it points at emptied or removed.
  if (st.st_nlink != 1) return err(Category::PermissionDenied);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > kMaxPayloadBytes || (size == 0 && !empty_allowed)) return bad;
  if (st.st_uid != geteuid() || (st.st_mode & 0777) != 0600) return err(Category::PermissionDenied);
  return PayloadMetadata{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                         st.st_mode, st.st_uid, size};
}

Result<PayloadMetadata, Category> validate_payload_path(const std::filesystem::path& path,
                                                        const Uuid& operation_id) {
  auto id = parse_payload_file_name(path);
  if (!id || *id != operation_id) return err(Category::InvalidPayload);
  return validate_payload_file(path, false);
}

// Differs from validate_payload_path only in accepting an empty file: after a scrub the size is
// zero, and removal must still pass.
Result<PayloadMetadata, Category> recheck_payload_path(const std::filesystem::path& path,
                                                       const Uuid& operation_id) {
  auto id = parse_payload_file_name(path);
  if (!id || *id != operation_id) return err(Category::InvalidPayload);
  return validate_payload_file(path, true);
}

Result<bool, Category> payload_path_exists(const std::filesystem::path& path) {
  struct stat st {};
  // A dangling symbolic link counts as existing. Only ENOENT means absent; other errors leave the
  // question open and are reported as a failure.
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return err(Category::PermissionDenied);
}

Result<void, Category> unlink_payload_path(const std::filesystem::path& path) {
  // A file that is already gone counts as removed, so the call can be repeated.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Ok{};
  return err(Category::PermissionDenied);
}

std::optional<PayloadIdentity> fd_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return PayloadIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Works through an open descriptor, so it reaches the right file even if its name has been changed
// or removed.
Result<void, Category> scrub_payload_fd(int fd, const PayloadIdentity& identity) {
  auto id = fd_identity(fd);
  if (!id || *id != identity) return err(Category::PermissionDenied);
  if (!truncate_and_sync(fd)) return err(Category::PermissionDenied);
  return Ok{};
}

Result<void, Category> scrub_payload_path(const std::filesystem::path& path,
                                          const Uuid& operation_id,
                                          const PayloadIdentity& identity) {
  auto meta = recheck_payload_path(path, operation_id);
  if (!meta) return err(meta.error());
  // Opened without O_TRUNC, so nothing is emptied until the checks on the open file have passed.
  int fd = open_retry(path.c_str(), O_WRONLY | kOpenFlags);
  if (fd < 0) return err(Category::PermissionDenied);
  auto result = [&]() -> Result<void, Category> {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(Category::PermissionDenied);
    // A size or write permission that changed since lstat gives InvalidPayload, while a failed
    // identity, owner or link check below gives PermissionDenied.
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != meta->size ||
        ((st.st_mode & 0222) != 0) != ((meta->mode & 0222) != 0))
      return err(Category::InvalidPayload);
    if (!matches_reference(fd, st, *meta, identity)) return err(Category::PermissionDenied);
    if (!truncate_and_sync(fd)) return err(Category::PermissionDenied);
    return Ok{};
  }();
  ::close(fd);
  return result;
}

Result<void, Category> remove_verified_payload(const std::filesystem::path& path,
                                               const Uuid& operation_id,
                                               const PayloadIdentity& identity) {
  auto meta = recheck_payload_path(path, operation_id);
  if (!meta) return err(meta.error());
  int fd = open_retry(path.c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) return err(Category::PermissionDenied);
  auto result = [&]() -> Result<void, Category> {
    struct stat st {};
    // Here a changed size gives PermissionDenied, unlike in the scrub. After a scrub both sizes
    // are zero and the test passes.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != meta->size)
      return err(Category::PermissionDenied);
    if (!matches_reference(fd, st, *meta, identity)) return err(Category::PermissionDenied);
    return unlink_payload_path(path);
  }();
  ::close(fd);
  return result;
}

Result<void, Category> remove_payload_file(const std::filesystem::path& path,
                                           const Uuid& operation_id,
                                           const PayloadIdentity& identity) {
  auto exists = payload_path_exists(path);
  if (!exists) return err(exists.error());
  // An absent file is success, so removal can be repeated after an earlier one has worked.
  if (!*exists) return Ok{};
  return remove_verified_payload(path, operation_id, identity);
}

}  // namespace pixmaron::clipboard
