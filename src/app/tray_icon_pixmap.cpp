#include "app/tray_icon_pixmap.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/tray_icon.hpp"

namespace pixmaron::app {

namespace {

// The indicator library offers its icon by name only; hosts that cannot resolve names (or whose
// theme lookup fails) would show a "missing icon" face. The item therefore also offers the
// pixels themselves as its IconPixmap: a filter on the session connection that the library
// exports the item on answers Get of that property, and adds it to the GetAll answers, for the
// item's interface. The filter runs on the connection's worker thread; the pixmap is built once
// before it is installed and never changes.

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

struct IconPixmapFilter {
  GVariant* pixmap = nullptr;  // a(iiay), floating reference sunk
  std::mutex mu;
  // GetAll calls of the item's interface awaiting their reply: caller and serial.
  std::set<std::pair<std::string, guint32>> get_all_calls;
};
IconPixmapFilter* g_pixmap_filter = nullptr;

// The icon as a(iiay): width, height, ARGB32 pixels in network byte order.
GVariant* icon_pixmap_variant() {
  auto png = tray_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pb || !gdk_pixbuf_get_has_alpha(pb) || gdk_pixbuf_get_n_channels(pb) != 4) {
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return nullptr;
  }
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  std::vector<guchar> argb(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + size_t(y) * size_t(stride) + size_t(x) * 4;
      guchar* o = argb.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
      o[0] = p[3];
      o[1] = p[0];
      o[2] = p[1];
      o[3] = p[2];
    }
  g_object_unref(loader);
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&b, "(ii@ay)", w, h, bytes);
  return g_variant_ref_sink(g_variant_builder_end(&b));
}

bool is_item_properties_call(GDBusMessage* m, const char* member) {
  if (g_dbus_message_get_message_type(m) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  const gchar* iface = g_dbus_message_get_interface(m);
  const gchar* name = g_dbus_message_get_member(m);
  const gchar* path = g_dbus_message_get_path(m);
  if (!iface || !name || !path || std::strcmp(iface, "org.freedesktop.DBus.Properties") != 0 ||
      std::strcmp(name, member) != 0 ||
      !g_str_has_prefix(path, "/org/ayatana/NotificationItem/"))
    return false;
  return true;
}

GDBusMessage* filter_icon_pixmap(GDBusConnection* conn, GDBusMessage* m, gboolean incoming,
                                 gpointer data) {
  auto* f = static_cast<IconPixmapFilter*>(data);
  if (incoming) {
    GVariant* body = g_dbus_message_get_body(m);
    if (is_item_properties_call(m, "Get") && body &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
      const gchar *iface = nullptr, *prop = nullptr;
      g_variant_get(body, "(&s&s)", &iface, &prop);
      if (std::strcmp(iface, kItemInterface) == 0 && std::strcmp(prop, "IconPixmap") == 0) {
        GDBusMessage* reply = g_dbus_message_new_method_reply(m);
        g_dbus_message_set_body(reply, g_variant_new("(v)", f->pixmap));
        (void)g_dbus_connection_send_message(conn, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                             nullptr, nullptr);
        g_object_unref(reply);
        g_object_unref(m);
        return nullptr;  // answered here
      }
    } else if (is_item_properties_call(m, "GetAll") && body &&
               g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
      const gchar* iface = nullptr;
      g_variant_get(body, "(&s)", &iface);
      if (std::strcmp(iface, kItemInterface) == 0) {
        const gchar* sender = g_dbus_message_get_sender(m);
        std::lock_guard lk(f->mu);
        f->get_all_calls.emplace(sender ? sender : "", g_dbus_message_get_serial(m));
      }
    }
    return m;
  }
  if (g_dbus_message_get_message_type(m) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return m;
  {
    const gchar* to = g_dbus_message_get_destination(m);
    std::lock_guard lk(f->mu);
    if (f->get_all_calls.erase({to ? to : "", g_dbus_message_get_reply_serial(m)}) == 0) return m;
  }
  GVariant* body = g_dbus_message_get_body(m);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) return m;
  GError* e = nullptr;
  GDBusMessage* copy = g_dbus_message_copy(m, &e);
  if (!copy) {
    if (e) g_error_free(e);
    return m;
  }
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  GVariant* dict = g_variant_get_child_value(body, 0);
  GVariantIter it;
  g_variant_iter_init(&it, dict);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    if (std::strcmp(key, "IconPixmap") != 0) g_variant_builder_add(&props, "{sv}", key, value);
    g_variant_unref(value);
  }
  g_variant_unref(dict);
  g_variant_builder_add(&props, "{sv}", "IconPixmap", f->pixmap);
  g_dbus_message_set_body(copy, g_variant_new("(a{sv})", &props));
  g_object_unref(m);
  return copy;
}

}  // namespace

// Installs the filter once, on the shared session connection (the one the library exports on).
void offer_icon_pixmap() {
  if (g_pixmap_filter) return;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!conn) return;
  GVariant* pixmap = icon_pixmap_variant();
  if (!pixmap) {
    g_object_unref(conn);
    return;
  }
  g_pixmap_filter = new IconPixmapFilter{};  // lives as long as the process
  g_pixmap_filter->pixmap = pixmap;
  // The reference is kept: the shared connection lives only while someone holds it, and the
  // library fetches it later; dropped here, it would get a new connection without the filter.
  g_dbus_connection_add_filter(conn, filter_icon_pixmap, g_pixmap_filter, nullptr);
}

}  // namespace pixmaron::app
