// Wayland clipboard for the helper process, on the wlr data-control protocol: a data source
// that offers image/png, set as the selection of the first seat. Wayland has no clipboard
// manager, so the image is always served by a detached process, which lives until another
// client takes the selection (the compositor then cancels our source) or the compositor goes.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard_backend.hpp"
#include "clipboard/data_control_globals.hpp"
#include "wlr-data-control-unstable-v1-client.h"

namespace pixmaron::clipboard {

namespace {

constexpr const char* kPngMime = "image/png";
// A paste that was under way when the selection moved on is finished, within this limit.
constexpr auto kDrainLimit = std::chrono::seconds(10);
// A reader that takes nothing for this long is given up.
constexpr auto kStalledTransferLimit = std::chrono::seconds(30);

using Clock = std::chrono::steady_clock;

// One connection with the globals the clipboard needs.
class DataControlConnection {
 public:
  static std::unique_ptr<DataControlConnection> connect() {
    wl_display* d = wl_display_connect(nullptr);
    if (!d) return nullptr;
    std::unique_ptr<DataControlConnection> c(new DataControlConnection(d));
    if (!c->globals_.bind(d) || !c->globals_.manager() || !c->globals_.seat()) return nullptr;
    return c;
  }

  ~DataControlConnection() {
    for (auto& t : transfers_) ::close(t.fd);
    if (offer_) zwlr_data_control_offer_v1_destroy(offer_);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (source_) zwlr_data_control_source_v1_destroy(source_);
    globals_.release();
    wl_display_disconnect(display_);
  }

  // Offers the PNG as the seat's selection; true once the compositor has taken it.
  bool set_selection(std::shared_ptr<const std::vector<uint8_t>> png) {
    png_ = std::move(png);
    source_ = zwlr_data_control_manager_v1_create_data_source(globals_.manager());
    zwlr_data_control_source_v1_add_listener(source_, &kSourceListener, this);
    zwlr_data_control_source_v1_offer(source_, kPngMime);
    device_ = zwlr_data_control_manager_v1_get_data_device(globals_.manager(), globals_.seat());
    zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
    zwlr_data_control_device_v1_set_selection(device_, source_);
    // The compositor answers the new selection to every data-control device, ours included; a
    // source that is replaced or refused at once is cancelled by then.
    if (wl_display_roundtrip(display_) < 0) return false;
    return !cancelled_;
  }

  // Serves paste requests until the selection moves on, then finishes the pastes under way.
  void serve() {
    std::optional<Clock::time_point> drain_until;
    while (wl_display_get_error(display_) == 0) {
      if (cancelled_) {
        if (transfers_.empty()) return;
        if (!drain_until) drain_until = Clock::now() + kDrainLimit;
        if (Clock::now() > *drain_until) return;
      }
      while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return;
      }
      wl_display_flush(display_);
      std::vector<pollfd> fds;
      fds.push_back({wl_display_get_fd(display_), POLLIN, 0});
      for (const auto& t : transfers_) fds.push_back({t.fd, POLLOUT, 0});
      int timeout = transfers_.empty() && !cancelled_ ? -1 : 1000;
      int r = ::poll(fds.data(), fds.size(), timeout);
      if (r < 0 && errno != EINTR) {
        wl_display_cancel_read(display_);
        return;
      }
      if (r > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
        if (wl_display_read_events(display_) < 0) return;
      } else {
        wl_display_cancel_read(display_);
      }
      if (wl_display_dispatch_pending(display_) < 0) return;
      for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents) write_some(fds[i].fd);
      drop_finished_transfers();
    }
  }

 private:
  explicit DataControlConnection(wl_display* d) : display_(d) {}

  struct Transfer {
    int fd = -1;
    size_t offset = 0;
    Clock::time_point last_progress;
    bool done = false;
  };

  void write_some(int fd) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](auto& t) { return t.fd == fd; });
    if (it == transfers_.end()) return;
    while (it->offset < png_->size()) {
      ssize_t n = ::write(fd, png_->data() + it->offset, png_->size() - it->offset);
      if (n > 0) {
        it->offset += size_t(n);
        it->last_progress = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      break;  // the reader went away (EPIPE; SIGPIPE is ignored) or another error
    }
    it->done = true;
  }

  void drop_finished_transfers() {
    const auto now = Clock::now();
    std::erase_if(transfers_, [&](const Transfer& t) {
      if (!t.done && now - t.last_progress < kStalledTransferLimit) return false;
      ::close(t.fd);
      return true;
    });
  }

  void on_send(const char* mime, int fd) {
    if (!png_ || std::strcmp(mime, kPngMime) != 0) {
      ::close(fd);
      return;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    transfers_.push_back({fd, 0, Clock::now(), false});
    write_some(fd);
    drop_finished_transfers();
  }

  static void source_send(void* data, zwlr_data_control_source_v1*, const char* mime, int32_t fd) {
    static_cast<DataControlConnection*>(data)->on_send(mime, fd);
  }
  static void source_cancelled(void* data, zwlr_data_control_source_v1*) {
    static_cast<DataControlConnection*>(data)->cancelled_ = true;
  }
  static constexpr zwlr_data_control_source_v1_listener kSourceListener = {source_send,
                                                                           source_cancelled};

  // Offers of other clients' selections are not read; they are released as they are replaced.
  static void offer_mime(void*, zwlr_data_control_offer_v1*, const char*) {}
  static constexpr zwlr_data_control_offer_v1_listener kOfferListener = {offer_mime};

  static void device_data_offer(void* data, zwlr_data_control_device_v1*,
                                zwlr_data_control_offer_v1* offer) {
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, data);
  }
  static void device_selection(void* data, zwlr_data_control_device_v1*,
                               zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<DataControlConnection*>(data);
    if (self->offer_ && self->offer_ != offer) zwlr_data_control_offer_v1_destroy(self->offer_);
    self->offer_ = offer;
  }
  static void device_finished(void* data, zwlr_data_control_device_v1*) {
    // The seat is gone: nothing can be pasted from us any more.
    static_cast<DataControlConnection*>(data)->cancelled_ = true;
  }
  static void device_primary_selection(void*, zwlr_data_control_device_v1*,
                                       zwlr_data_control_offer_v1* offer) {
    if (offer) zwlr_data_control_offer_v1_destroy(offer);
  }
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener = {
      device_data_offer, device_selection, device_finished, device_primary_selection};

  wl_display* display_;
  DataControlGlobals globals_;
  zwlr_data_control_source_v1* source_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_data_control_offer_v1* offer_ = nullptr;
  bool cancelled_ = false;
  std::shared_ptr<const std::vector<uint8_t>> png_;
  std::vector<Transfer> transfers_;
};

class WaylandClipboard : public ClipboardHandle {
 public:
  bool set_image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height,
                 std::shared_ptr<const std::vector<uint8_t>> encoded) override {
    auto png = clipboard_png(std::move(rgba), width, height, std::move(encoded));
    if (png->empty()) return false;
    return start_detached_server([png](const std::function<void(bool)>& confirm) {
      auto conn = DataControlConnection::connect();
      if (!conn || !conn->set_selection(png)) return;
      confirm(true);
      conn->serve();
    });
  }

  // The detached server already holds the selection; nothing is left to hand over.
  void drop() override {}
};

}  // namespace

std::unique_ptr<ClipboardHandle> open_wayland_clipboard() {
  // A probe connection: the compositor must be reachable and offer data-control and a seat. The
  // detached server makes a connection of its own.
  if (!DataControlConnection::connect()) return nullptr;
  return std::make_unique<WaylandClipboard>();
}

}  // namespace pixmaron::clipboard
