// Clipboard payload files: "pixmaron-clipboard-<uuid>-<suffix>" directly in the temporary
// directory, private to the user (mode 0600), holding one PNG image that the application hands
// to its clipboard helper. Every operation here refuses rather than follows: symbolic links are
// never followed, and nothing is emptied or removed unless its device and inode are the ones
// recorded at creation.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/helper_protocol.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace pixmaron::clipboard {

inline constexpr uint64_t kMaxPayloadBytes = 52428800;     // 50 MiB
inline constexpr uint64_t kMaxImagePixels = 134217728;     // 2^27
inline constexpr uint64_t kDecodeBudgetBytes = 796917760;  // 760 MiB
inline constexpr int kMaxCreateAttempts = 65536;

// The directory that holds payload files: TMPDIR ("/tmp" when unset or empty), made absolute
// against the working directory when it is relative. Computed once per process, so creation,
// the name rule, the helper (which inherits environment and working directory) and the start-up
// sweep agree.
const std::filesystem::path& payload_temp_dir();

// The operation id carried by a payload file name, when `path` lies directly in the temporary
// directory (compared component by component, links not resolved) and its name is valid UTF-8
// of at least 57 bytes: "pixmaron-clipboard-", a hyphenated UUID (either case), "-", and at
// least one more byte.
std::optional<Uuid> parse_payload_file_name(const std::filesystem::path& path);

// Sizes of a PNG as its header announces them.
struct PngPreflight {
  uint32_t width = 0, height = 0;
  uint64_t scanline_bytes = 0;    // decompressed scanlines, filter bytes included
  uint64_t decoded_bytes = 0;     // 8-bit RGBA (or grey+alpha for grey images)
  uint64_t conversion_bytes = 0;  // extra RGBA buffer to widen grey, 0 otherwise
  uint8_t bit_depth = 0, color_type = 0, interlace = 0;
};
// Checks the signature and the header chunk without decoding anything.
Result<PngPreflight, Category> validate_png_header(const uint8_t* data, size_t len);
// payload + scanlines + decoded + conversion within the decode budget, without overflow.
bool within_decode_budget(uint64_t payload_len, const PngPreflight& p);

// What lstat reported for a payload path.
struct PayloadMetadata {
  uint64_t device = 0, inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  uint64_t size = 0;
};

// A created payload file: absolute path, identity and the read-write creation descriptor.
// Dropping it closes the descriptor.
class HelperPayload {
 public:
  HelperPayload(std::filesystem::path path, PayloadIdentity identity, int fd)
      : path_(std::move(path)), identity_(identity), fd_(fd) {}
  HelperPayload(HelperPayload&& o) noexcept;
  HelperPayload& operator=(HelperPayload&& o) noexcept;
  HelperPayload(const HelperPayload&) = delete;
  HelperPayload& operator=(const HelperPayload&) = delete;
  ~HelperPayload();

  const std::filesystem::path& path() const { return path_; }
  const PayloadIdentity& identity() const { return identity_; }
  int fd() const { return fd_; }  // -1 when none

 private:
  std::filesystem::path path_;
  PayloadIdentity identity_;
  int fd_ = -1;
};

Result<HelperPayload, Category> create_payload_file(const Uuid& operation_id, const uint8_t* data,
                                                    size_t len);
Result<PayloadMetadata, Category> validate_payload_file(const std::filesystem::path& path,
                                                        bool empty_allowed);
// The name must carry the operation id; an empty file is refused.
Result<PayloadMetadata, Category> validate_payload_path(const std::filesystem::path& path,
                                                        const Uuid& operation_id);
// The same, with an empty (already scrubbed) file accepted.
Result<PayloadMetadata, Category> recheck_payload_path(const std::filesystem::path& path,
                                                       const Uuid& operation_id);
// true: present, false: absent; "permissionDenied" on any other lstat error.
Result<bool, Category> payload_path_exists(const std::filesystem::path& path);
// A missing file counts as removed.
Result<void, Category> unlink_payload_path(const std::filesystem::path& path);
std::optional<PayloadIdentity> fd_identity(int fd);
// Truncates to zero and syncs, after checking that the descriptor is the recorded file.
Result<void, Category> scrub_payload_fd(int fd, const PayloadIdentity& identity);
Result<void, Category> scrub_payload_path(const std::filesystem::path& path,
                                          const Uuid& operation_id,
                                          const PayloadIdentity& identity);
// The verified removal; a path that no longer exists is a success.
Result<void, Category> remove_payload_file(const std::filesystem::path& path,
                                           const Uuid& operation_id,
                                           const PayloadIdentity& identity);
// Steps of the verified removal after the existence check: recheck, open without following,
// compare with the recorded identity, unlink.
Result<void, Category> remove_verified_payload(const std::filesystem::path& path,
                                               const Uuid& operation_id,
                                               const PayloadIdentity& identity);

}  // namespace pixmaron::clipboard
