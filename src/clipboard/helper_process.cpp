#include "clipboard/helper_process.hpp"

#include <fcntl.h>
#include <glib.h>
#include <libdeflate.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/clipboard_backend.hpp"
#include "clipboard/payload_files.hpp"

namespace pixmaron::clipboard {

namespace {

bool is_utf8(std::string_view s) {
  return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

struct HelperOptions {
  Uuid operation_id;
  std::filesystem::path png;
  PayloadIdentity identity;
  bool require_acknowledged_owner = false;
};

Result<HelperOptions, Category> read_command_line(int argc, char** argv) {
  int helper_flags = 0;
  for (int i = 0; i < argc; ++i)
    if (std::strcmp(argv[i], "--clipboard-helper") == 0) ++helper_flags;
  if (helper_flags > 1) return err(Category::InvalidPayload);

  std::optional<Uuid> op;
  std::optional<std::filesystem::path> png;
  std::optional<PayloadIdentity> identity;
  bool ack = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (!is_utf8(a)) return err(Category::InvalidPayload);
    bool has_value = i + 1 < argc;
    if (a == "--clipboard-helper") continue;
    if (a == "--operation-id") {
      if (op || !has_value) return err(Category::InvalidOperationId);
      std::string_view v = argv[++i];
      auto id = is_utf8(v) ? Uuid::parse(v) : std::nullopt;
      if (!id) return err(Category::InvalidOperationId);
      op = id;
    } else if (a == "--png") {
      if (png || !has_value) return err(Category::InvalidPayload);
      png = std::filesystem::path(argv[++i]);
    } else if (a == "--payload-identity") {
      if (identity || !has_value) return err(Category::InvalidPayload);
      std::string_view v = argv[++i];
      auto id = is_utf8(v) ? parse_payload_identity(v) : std::nullopt;
      if (!id) return err(Category::InvalidPayload);
      identity = id;
    } else if (a == "--require-acknowledged-owner") {
      if (ack) return err(Category::InvalidPayload);
      ack = true;
    } else {
      return err(Category::InvalidPayload);
    }
  }
  if (!op) return err(Category::InvalidOperationId);
  if (!png) return err(Category::InvalidPayload);
  if (!identity) return err(Category::InvalidPayload);
  return HelperOptions{*op, std::move(*png), *identity, ack};
}

// The value after the first occurrence of `option`, when there is one.
const char* first_value(int argc, char** argv, const char* option) {
  for (int i = 0; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], option) == 0) return argv[i + 1];
  return nullptr;
}

std::optional<Uuid> first_operation_id(int argc, char** argv) {
  const char* v = first_value(argc, argv, "--operation-id");
  if (!v || !is_utf8(v)) return std::nullopt;
  return Uuid::parse(v);
}

// Answer for a failure before the payload was accepted: best-effort removal of a payload that
// the raw command line names unambiguously, then "failed" when an operation id is known.
int early_failure(int argc, char** argv, Category category) {
  const char* png = first_value(argc, argv, "--png");
  auto op = first_operation_id(argc, argv);
  const char* ident = first_value(argc, argv, "--payload-identity");
  std::optional<PayloadIdentity> identity;
  if (ident && is_utf8(ident)) identity = parse_payload_identity(ident);
  if (png && op && identity) {
    std::filesystem::path path(png);
    if (validate_payload_path(path, *op) && scrub_payload_path(path, *op, *identity))
      (void)remove_payload_file(path, *op, *identity);
  }
  if (op) write_helper_status(*op, "failed", category);
  return 1;
}

// Removes the emptied payload file when the helper leaves, whichever way it leaves.
struct PayloadFileGuard {
  PayloadIdentity identity;
  std::filesystem::path path;
  Uuid operation_id;
  bool scrubbed = false;
  ~PayloadFileGuard() {
    if (scrubbed) (void)remove_payload_file(path, operation_id, identity);
  }
};

struct Fd {
  int fd = -1;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct MemoryReader {
  const uint8_t* data;
  size_t len, pos;
};

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// IHDR, one or more IDAT and an IEND that ends the bytes, and no other chunk. The decoder has
// checked the CRCs of the chunks it read.
bool only_core_chunks(const std::vector<uint8_t>& bytes) {
  size_t pos = 8;
  bool idat = false;
  for (int n = 0; pos + 12 <= bytes.size(); ++n) {
    const uint64_t len = be32(&bytes[pos]);
    const uint8_t* type = &bytes[pos + 4];
    if (len > bytes.size() - pos - 12) return false;
    if (n == 0) {
      if (std::memcmp(type, "IHDR", 4) != 0) return false;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      idat = true;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      return idat && len == 0 && pos + 12 == bytes.size();
    } else {
      return false;
    }
    pos += 12 + len;
  }
  return false;
}

}  // namespace

bool plain_payload_checks_out(const std::vector<uint8_t>& bytes) try {
  auto pre = validate_png_header(bytes.data(), bytes.size());
  if (!pre || !within_decode_budget(bytes.size(), *pre)) return false;
  if ((pre->color_type != 2 && pre->color_type != 6) || pre->bit_depth != 8 || pre->interlace != 0)
    return false;
  if (!only_core_chunks(bytes)) return false;
  std::vector<uint8_t> stream;
  for (size_t pos = 8; pos < bytes.size();) {
    const uint32_t len = be32(&bytes[pos]);
    const uint8_t* typed = &bytes[pos + 4];
    if (libdeflate_crc32(0, typed, size_t(len) + 4) != be32(typed + 4 + len)) return false;
    if (std::memcmp(typed, "IDAT", 4) == 0) stream.insert(stream.end(), typed + 4, typed + 4 + len);
    pos += 12 + size_t(len);
  }
  std::vector<uint8_t> rows(pre->scanline_bytes);
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!inflater) return false;
  size_t in = 0, out = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), stream.data(), stream.size(), rows.data(),
                                    rows.size(), &in, &out) != LIBDEFLATE_SUCCESS ||
      in != stream.size() || out != rows.size())
    return false;
  const size_t stride = 1 + size_t(pre->width) * (pre->color_type == 6 ? 4 : 3);
  for (size_t row = 0; row < rows.size(); row += stride)
    if (rows[row] > 4) return false;
  return true;
} catch (const std::bad_alloc&) {
  return false;  // the full decoder judges it then
}

bool is_helper_invocation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--clipboard-helper") == 0) return true;
  return false;
}

Result<DecodedImage, Category> decode_payload_png(const std::vector<uint8_t>& bytes) {
  const auto bad = err(Category::InvalidPayload);
  auto pre = validate_png_header(bytes.data(), bytes.size());
  if (!pre) return bad;
  if (!within_decode_budget(bytes.size(), *pre)) return bad;
  const uint64_t w = pre->width, h = pre->height;
  const bool grey = pre->color_type == 0 || pre->color_type == 4;

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return bad;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return bad;
  }
  // Everything that lives across the decoder's error jump is owned from here, before setjmp, and
  // the objects themselves are not reassigned afterwards.
  struct Work {
    MemoryReader reader;
    std::vector<uint8_t> out;
    std::vector<png_bytep> rows;
    // Set once every row is decoded: what follows only judges whether the payload can be
    // offered as it stands.
    bool image_read = false;
    bool warned = false;
  };
  auto work = std::make_unique<Work>(Work{{bytes.data(), bytes.size(), 0}, {}, {}});
  bool plain = false;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (!work->image_read) return bad;
    plain = false;
  } else {
    png_set_error_fn(png, &work->warned, nullptr, [](png_structp p, png_const_charp) {
      *static_cast<bool*>(png_get_error_ptr(p)) = true;
    });
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_read_fn(png, &work->reader, [](png_structp p, png_bytep data, png_size_t len) {
      auto* r = static_cast<MemoryReader*>(png_get_io_ptr(p));
      if (len > r->len - r->pos) png_error(p, "unexpected end of data");
      std::memcpy(data, r->data + r->pos, len);
      r->pos += len;
    });
    png_read_info(png, info);
    // 8-bit channels, palettes and low depths expanded, an alpha channel where there is none.
    png_set_strip_16(png);
    png_set_expand(png);
    int ct = png_get_color_type(png, info);
    if (!(ct & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
      png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowbytes = png_get_rowbytes(png, info);
    const int channels = png_get_channels(png, info);
    const uint64_t px = grey ? 2 : 4;
    if (png_get_bit_depth(png, info) != 8 || uint64_t(channels) != px || rowbytes != w * px ||
        uint64_t(rowbytes) * h != pre->decoded_bytes) {
      png_destroy_read_struct(&png, &info, nullptr);
      return bad;
    }
    work->out.resize(pre->decoded_bytes);
    work->rows.resize(h);
    for (uint64_t y = 0; y < h; ++y) work->rows[y] = work->out.data() + y * rowbytes;
    png_read_image(png, work->rows.data());
    work->image_read = true;
    const bool plain_layout = (ct == PNG_COLOR_TYPE_RGB || ct == PNG_COLOR_TYPE_RGB_ALPHA) &&
                              pre->bit_depth == 8 && pre->interlace == 0 && only_core_chunks(bytes);
    // The rest of the image data and IEND: extra data or a bad CRC there makes the payload one to
    // encode again, not a refused one.
    if (plain_layout) png_read_end(png, nullptr);
    plain = plain_layout && !work->warned;
    png_destroy_read_struct(&png, &info, nullptr);
  }
  std::vector<uint8_t> out = std::move(work->out);
  work.reset();

  if (w * h > kMaxImagePixels) return bad;
  DecodedImage img;
  img.width = pre->width;
  img.height = pre->height;
  if (!grey) {
    img.rgba = std::move(out);
    img.payload_is_plain = plain;
    return img;
  }
  img.rgba.resize(w * h * 4);
  for (uint64_t i = 0; i < w * h; ++i) {
    uint8_t l = out[2 * i], a = out[2 * i + 1];
    img.rgba[4 * i] = l;
    img.rgba[4 * i + 1] = l;
    img.rgba[4 * i + 2] = l;
    img.rgba[4 * i + 3] = a;
  }
  return img;
}

int run_clipboard_helper(int argc, char** argv) {
  // A parent that has gone away must not end the helper by a signal on the status write.
  ::signal(SIGPIPE, SIG_IGN);

  auto opts = read_command_line(argc, argv);
  if (!opts) return early_failure(argc, argv, opts.error());
  const Uuid op = opts->operation_id;
  const std::filesystem::path& path = opts->png;

  if (auto first = validate_payload_path(path, op); !first)
    return early_failure(argc, argv, first.error());

  std::optional<PayloadFileGuard> guard;
  guard.emplace(PayloadFileGuard{opts->identity, path, op, false});
  Fd fd;
  auto fail = [&](Category c) {
    fd.close();
    guard.reset();
    write_helper_status(op, "failed", c);
    return 1;
  };

  if (opts->require_acknowledged_owner) return fail(Category::Unsupported);

  auto ref = validate_payload_path(path, op);
  if (!ref) return fail(ref.error());

  do fd.fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd.fd < 0 && errno == EINTR);
  if (fd.fd < 0) return fail(Category::PermissionDenied);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return fail(Category::PermissionDenied);

  if (!S_ISREG(st.st_mode)) return fail(Category::InvalidPayload);
  if (st.st_nlink != 1) return fail(Category::PermissionDenied);
  if (static_cast<uint64_t>(st.st_size) != ref->size) return fail(Category::InvalidPayload);
  if (((st.st_mode & 0222) == 0) != ((ref->mode & 0222) == 0))
    return fail(Category::InvalidPayload);
  auto id = fd_identity(fd.fd);
  if (!id) return fail(Category::InvalidPayload);
  if (*id != opts->identity) return fail(Category::InvalidPayload);
  if ((st.st_mode & 0777) != (ref->mode & 0777) || (st.st_mode & 077) != 0)
    return fail(Category::PermissionDenied);
  if (static_cast<uint64_t>(st.st_dev) != ref->device ||
      static_cast<uint64_t>(st.st_ino) != ref->inode)
    return fail(Category::InvalidPayload);

  std::vector<uint8_t> bytes;
  try {
    bytes.reserve(ref->size + 1);
  } catch (...) {
    return fail(Category::InvalidPayload);
  }
  // Read to the end, through one byte past the limit so that an oversized file is noticed.
  constexpr uint64_t kReadLimit = kMaxPayloadBytes + 1;
  uint8_t chunk[65536];
  for (;;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, kReadLimit - bytes.size()));
    if (want == 0) break;
    ssize_t n = ::read(fd.fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Category::InvalidPayload);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (bytes.size() >= kReadLimit) return fail(Category::InvalidPayload);

  // A plain payload goes to the clipboard as it stands, so the fast check of everything a
  // decoder could refuse in it is its decoding; any other payload, or one the check does not
  // pass, meets the full decoder, whose verdict stands.
  const bool plain = plain_payload_checks_out(bytes);
  Result<DecodedImage, Category> decoded =
      plain ? Result<DecodedImage, Category>(DecodedImage{}) : decode_payload_png(bytes);

  if (auto s = scrub_payload_fd(fd.fd, opts->identity); !s) return fail(s.error());
  guard->scrubbed = true;
  if (!decoded) return fail(decoded.error());
  if (auto r = remove_payload_file(path, op, opts->identity); !r) return fail(r.error());
  DecodedImage img = std::move(decoded).value();
  // A plain payload is the clipboard's PNG as it stands; any other is encoded afresh from its
  // pixels, which drops what else it carried.
  std::shared_ptr<const std::vector<uint8_t>> png;
  if (plain || img.payload_is_plain) {
    if (plain) {
      img.width = be32(&bytes[16]);
      img.height = be32(&bytes[20]);
    }
    png = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  }
  std::vector<uint8_t>().swap(bytes);

  auto clipboard = open_clipboard();
  if (!clipboard) return fail(Category::PermissionDenied);
  if (!clipboard->set_image(std::move(img.rgba), img.width, img.height, std::move(png))) {
    clipboard.reset();
    return fail(Category::NativeFailure);
  }
  clipboard->drop();
  clipboard.reset();

  fd.close();
  guard.reset();
  write_helper_status(op, "ready", std::nullopt);
  return 0;
}

}  // namespace pixmaron::clipboard
