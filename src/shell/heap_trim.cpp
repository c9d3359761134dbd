// Giving freed memory back to the system once the windows of a capture are gone.

#include <glib.h>
#include <malloc.h>

#include "shell/app_internal.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::shell {

namespace {

// How long after the last window was hidden or closed the heap is trimmed.
constexpr guint kHeapTrimDelayMs = 2000;
guint g_heap_trim_timer = 0;

}  // namespace

// A capture's pixels, its encodings and its replies are freed on the threads that made them,
// into the allocator's per-thread arenas, which keep the pages for the next allocation: a
// program left in the tray after a series of captures held tens of megabytes of them. Once the
// windows of a capture are gone (or the main window went to the tray) and nothing followed for a
// moment, the free pages of every arena go back to the system. The walk runs off the loop.
void trim_heap_soon() {
  if (g_heap_trim_timer) g_source_remove(g_heap_trim_timer);
  g_heap_trim_timer = g_timeout_add(
      kHeapTrimDelayMs,
      [](gpointer) -> gboolean {
        g_heap_trim_timer = 0;
        spawn_blocking([] { malloc_trim(0); });
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace pixmaron::shell
