// The program's side of the bytes channel: it points the web process at the extension, learns
// which pages the extension serves, and sends a long answer's bytes to a page in a memory file.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/base64.hpp"
#include "common/bytes_channel.hpp"
#include "common/png_pixels.hpp"
#include "shell/app_internal.hpp"
#include "shell/executable.hpp"

namespace pixmaron::shell {

namespace bc = bytes_channel;

namespace {

constexpr const char* kChannelKey = "pixmaron-bytes-channel";

// The folder that holds the extension: beside the executable in the build tree, or where an
// install put it relative to the executable's folder. Empty when neither holds it.
std::string extension_folder() {
  const std::string& exe = executable_path();
  if (exe.empty()) return {};
  namespace fs = std::filesystem;
  fs::path bin = fs::path(exe).parent_path();
  std::error_code ec;
  for (const fs::path& dir : {bin / bc::kBuildFolder, bin / PX_INSTALLED_WEB_EXTENSIONS}) {
    if (fs::is_regular_file(dir / PX_WEB_EXTENSION_FILE, ec)) return dir.lexically_normal().string();
  }
  return {};
}

gboolean on_view_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), bc::kReadyMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  bool same = params && g_variant_is_of_type(params, G_VARIANT_TYPE_UINT32) &&
              g_variant_get_uint32(params) == bc::kVersion;
  g_object_set_data(G_OBJECT(view), kChannelKey, GINT_TO_POINTER(same ? 1 : 0));
  return TRUE;
}

}  // namespace

void use_web_extensions(WebKitWebContext* context) {
  std::string folder = extension_folder();
  if (!folder.empty()) webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

void watch_bytes_channel(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_view_message), nullptr);
}

bool has_bytes_channel(WebKitWebView* view) {
  return view && GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kChannelKey)) == 1;
}

namespace {

// A sealed memory file of at most `size` bytes that `fill` writes through a mapping, answering
// how many it wrote; -1 when it could not be made or `fill` answered nothing.
template <typename Fill>
int sealed_file(const char* name, uint64_t size, Fill fill) {
  int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  bool ok = size > 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  // Populated at once: one call in place of a page fault per page written.
  void* map = ok ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0)
                 : MAP_FAILED;
  std::optional<uint64_t> n;
  if (map != MAP_FAILED) {
    n = fill(static_cast<uint8_t*>(map));
    ::munmap(map, size);
  }
  if (!n || *n > size || ::ftruncate(fd, static_cast<off_t>(*n)) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Below this, one thread decodes the text sooner than several start.
constexpr size_t kDecodeInPartsFrom = 4 << 20;

// Decodes `text` as base64_decode_into does, a long text in parts on several threads: every part
// but the last is whole groups without padding and fills exactly three bytes for each group, so
// the parts land side by side in `out`.
std::optional<uint64_t> decode_base64_in_parts(std::string_view text, uint8_t* out) {
  const size_t groups = text.size() / 4;
  size_t parts = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
  if (text.size() % 4 != 0 || text.size() < kDecodeInPartsFrom || parts < 2)
    return base64_decode_into(text, out);
  const size_t per = groups / parts;
  std::vector<std::optional<size_t>> got(parts);
  auto decode = [&](size_t i) {
    const size_t from = i * per * 4;
    const size_t length = i + 1 == parts ? text.size() - from : per * 4;
    std::string_view part = text.substr(from, length);
    if (i + 1 < parts && part.substr(part.size() - 4).find('=') != std::string_view::npos) return;
    got[i] = base64_decode_into(part, out + i * per * 3);
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < parts; ++i) {
    try {
      threads.emplace_back(decode, i);
    } catch (const std::system_error&) {
      decode(i);  // no thread to be had: this one decodes the part
    }
  }
  decode(0);
  for (auto& t : threads) t.join();
  uint64_t total = 0;
  for (const auto& n : got) {
    if (!n) return std::nullopt;
    total += *n;
  }
  return total;
}

}  // namespace

int bytes_file_of_base64(std::string_view text, uint64_t* size) {
  std::optional<uint64_t> n;
  int fd = sealed_file("pixmaron-answer", text.size() / 4 * 3, [&](uint8_t* out) {
    n = decode_base64_in_parts(text, out);
    return n;
  });
  if (fd >= 0) *size = *n;
  return fd;
}

int pixels_file_of_png(int png_fd, uint64_t size, uint32_t* width, uint32_t* height) {
  if (png_fd < 0 || size == 0) return -1;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, png_fd, 0);
  if (map == MAP_FAILED) return -1;
  const auto* png = static_cast<const uint8_t*>(map);
  int fd = -1;
  // The webview decodes a well-compressed PNG sooner than the four bytes a pixel cross over and
  // are put on a canvas; a PNG of at least three fifths of its pixels' size (noise, busy
  // photographs) is decoded here instead, many times sooner than the webview decodes it.
  auto dims = plain_png_size(png, size);
  if (dims && size * 5 < dims->rgba_bytes() * 3) dims.reset();
  if (dims) {
    const uint64_t bytes = dims->rgba_bytes();
    fd = sealed_file("pixmaron-pixels", bytes, [&](uint8_t* out) -> std::optional<uint64_t> {
      if (!decode_plain_png(png, size, out)) return std::nullopt;
      return bytes;
    });
    *width = dims->width;
    *height = dims->height;
  }
  ::munmap(map, size);
  return fd;
}

void send_bytes(WebKitWebView* view, const std::string& id, int fd, uint64_t size,
                BytesPixels pixels, std::function<void(bool)> done) {
  const uint64_t pixel_bytes = pixels.fd >= 0 ? uint64_t(pixels.width) * pixels.height * 4 : 0;
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  if (pixels.fd >= 0) {
    g_unix_fd_list_append(fds, pixels.fd, nullptr);  // duplicates it
    ::close(pixels.fd);
  }
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      bc::kBytesMessage,
      g_variant_new(bc::kBytesParams, id.c_str(), static_cast<guint64>(size),
                    static_cast<guint64>(pixel_bytes), pixels.width, pixels.height),
      fds);
  g_object_unref(fds);
  auto* held = new std::function<void(bool)>(std::move(done));
  webkit_web_view_send_message_to_page(
      view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> finish(static_cast<std::function<void(bool)>*>(data));
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        bool ok = reply && std::strcmp(webkit_user_message_get_name(reply), bc::kBytesMessage) == 0;
        if (reply) g_object_unref(reply);
        (*finish)(ok);
      },
      held);
}

}  // namespace pixmaron::shell
