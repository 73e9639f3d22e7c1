/* key_latency WINDOW [KEYS]
 *
 * Key-to-paint latency of a terminal window on an X display: gives WINDOW the keyboard focus,
 * then presses KEYS keys (default 200), 'a' and BackSpace in turn against a shell that echoes
 * them, each one alone after an idle pause of 40-60 ms. The clock starts when the XTest press
 * is flushed to the server and stops when the pixels of the echo's row on the screen change.
 * Prints the median, the 99th percentile and the worst time in milliseconds.
 *
 * The row is found first: one 'a' is pressed and the band of screen rows that changed is kept. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_ms(double ms) {
  struct timespec ts = {(time_t)(ms / 1000), (long)((ms - (time_t)(ms / 1000) * 1000) * 1e6)};
  nanosleep(&ts, NULL);
}

typedef struct {
  int x, y, w, h;
} Box;

/* The pixels of a box of the root window, as what the screen shows. */
static XImage* grab(Display* d, Box b) {
  return XGetImage(d, DefaultRootWindow(d), b.x, b.y, (unsigned)b.w, (unsigned)b.h, AllPlanes, ZPixmap);
}

static int same(const XImage* a, const XImage* b) {
  return a->bytes_per_line == b->bytes_per_line &&
         memcmp(a->data, b->data, (size_t)a->bytes_per_line * (size_t)a->height) == 0;
}

static void press(Display* d, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XFlush(d);
}

/* Presses a key and waits until `box` differs from what it showed before; the time in ms, or
 * -1 after two seconds. With `changed`, also the band of rows that changed. */
static double timed_key(Display* d, KeySym sym, Box box, Box* changed) {
  XImage* before = grab(d, box);
  const double t0 = now_ms();
  press(d, sym);
  double dt = -1;
  while (now_ms() - t0 < 2000) {
    XImage* img = grab(d, box);
    if (!same(before, img)) {
      dt = now_ms() - t0;
      if (changed) {
        int top = -1, bottom = -1;
        for (int y = 0; y < box.h; ++y)
          for (int x = 0; x < box.w; ++x)
            if (XGetPixel(img, x, y) != XGetPixel(before, x, y)) {
              if (top < 0) top = y;
              bottom = y;
              break;
            }
        *changed = (Box){box.x, box.y + top, box.w, bottom - top + 1};
      }
      XDestroyImage(img);
      break;
    }
    XDestroyImage(img);
    sleep_ms(0.1);
  }
  XDestroyImage(before);
  return dt;
}

static int cmp(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: key_latency WINDOW [KEYS]\n");
    return 2;
  }
  const Window win = (Window)strtoul(argv[1], NULL, 0);
  const int keys = argc > 2 ? atoi(argv[2]) : 200;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  int ev, err, major, minor;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    fprintf(stderr, "no XTest\n");
    return 1;
  }
  XRaiseWindow(d, win);
  XSetInputFocus(d, win, RevertToParent, CurrentTime);
  XSync(d, False);
  sleep_ms(300);
  XWindowAttributes wa;
  XGetWindowAttributes(d, win, &wa);
  Window child;
  int x, y;
  XTranslateCoordinates(d, win, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  Box whole = {x, y, wa.width, wa.height};
  if (whole.x < 0) { whole.w += whole.x; whole.x = 0; }
  if (whole.y < 0) { whole.h += whole.y; whole.y = 0; }

  Box row;
  if (timed_key(d, XK_a, whole, &row) < 0) {
    fprintf(stderr, "no echo seen in the window\n");
    return 1;
  }
  sleep_ms(100);
  timed_key(d, XK_BackSpace, whole, NULL);
  sleep_ms(100);

  double* t = calloc((size_t)keys, sizeof *t);
  int n = 0, lost = 0;
  srand(1);
  for (int i = 0; i < keys; ++i) {
    const double dt = timed_key(d, i % 2 ? XK_BackSpace : XK_a, row, NULL);
    if (dt < 0) ++lost; else t[n++] = dt;
    sleep_ms(40 + rand() % 21);
  }
  if (n == 0) {
    fprintf(stderr, "no echo seen\n");
    return 1;
  }
  qsort(t, (size_t)n, sizeof *t, cmp);
  const int p99 = (int)(0.99 * (n - 1) + 0.5);
  printf("keys %d  median %.1f ms  p99 %.1f ms  worst %.1f ms  lost %d\n", n, t[n / 2], t[p99], t[n - 1], lost);
  free(t);
  XCloseDisplay(d);
  return 0;
}
