// Leaks two blocks of ours on purpose, after using the toolkit the way a window does (fontconfig
// and pango lay out a line of text) so that its caches hold the blocks lsan_toolkit.supp
// suppresses. One block is lost by plain code, the other inside a GLib main-loop callback, where
// every event handler of a window runs with the toolkit's frames below it. expect_leak_report.sh
// requires LeakSanitizer to report both by size and by the function that allocated them: the
// suppressions built into every program of a sanitizer build must never hide a leak of ours.
// Built only with KORVANEX_SANITIZE.
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// The sizes name our blocks in the report; the checking script looks for them.
constexpr std::size_t kPlainLeakBytes = 4242;
constexpr std::size_t kCallbackLeakBytes = 2424;

// Lays out and draws a line with a fontconfig font, as the terminal painter does.
void use_the_toolkit() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 40);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Monospace 11");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "board$ uname -a", -1);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Never inlined, so that the report's stacks name them.
__attribute__((noinline)) void korvanex_block_we_forget(std::size_t bytes) {
  char* block = new char[bytes];
  std::memset(block, 'k', bytes);
  std::printf("block of %zu bytes starts with %c\n", bytes, block[0]);
}

__attribute__((noinline)) gboolean korvanex_handler_that_forgets(gpointer loop) {
  korvanex_block_we_forget(kCallbackLeakBytes);
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

void run_a_main_loop_once() {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GSource* idle = g_idle_source_new();
  g_source_set_callback(idle, korvanex_handler_that_forgets, loop, nullptr);
  g_source_attach(idle, context);
  g_source_unref(idle);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace

int main() {
  use_the_toolkit();
  // On threads that have ended, so that no stale copy of a pointer in a register or a dead stack
  // slot of a live thread keeps a block reachable for LeakSanitizer.
  std::thread(korvanex_block_we_forget, kPlainLeakBytes).join();
  std::thread(run_a_main_loop_once).join();
  return 0;
}
