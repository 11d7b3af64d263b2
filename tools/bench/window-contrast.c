// Reads X window ids (decimal, one a line) on stdin and answers each with one line: the standard
// deviation of the grey level (0–1) of the window's pixels over the whole window and over its
// left strip where the main page draws the roster ("all side"), or "-" when the window cannot
// be read. One process for a whole launch: a capture costs a few milliseconds instead of a
// program start, so a paint is dated to within a frame or two.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static double spread(XImage* img, int x0, int y0, int x1, int y1) {
  double n = 0, sum = 0, sq = 0;
  for (int y = y0; y < y1; y += 2)
    for (int x = x0; x < x1; x += 2) {
      unsigned long p = XGetPixel(img, x, y);
      double g = (0.299 * ((p >> 16) & 255) + 0.587 * ((p >> 8) & 255) + 0.114 * (p & 255)) / 255;
      n++;
      sum += g;
      sq += g * g;
    }
  if (n == 0) return 0;
  double v = sq / n - (sum / n) * (sum / n);
  return v > 0 ? sqrt(v) : 0;
}

int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  XSetErrorHandler(ignore_errors);
  char line[64];
  while (fgets(line, sizeof line, stdin)) {
    Window w = strtoul(line, NULL, 10);
    XWindowAttributes a;
    XImage* img = NULL;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
      img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) {
      puts("-");
    } else {
      int w2 = a.width, h = a.height;
      int sy0 = h < 110 ? h : 110, sx1 = w < 282 ? w : 282, sy1 = h - 20 > 0 ? h - 20 : 0;
      printf("%.5f %.5f\n", spread(img, 0, 0, w2, h), spread(img, 8, sy0, sx1, sy1));
      XDestroyImage(img);
    }
    fflush(stdout);
  }
  XCloseDisplay(d);
  return 0;
}
