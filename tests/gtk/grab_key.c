/* Another X client holding a key: grabs Ctrl+Shift+<keysym> on the root window, says "held"
 * and keeps the grab until killed. Built and run by tests/gtk/desktop.test.mjs. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy || argc != 2) return 2;
  const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(argv[1]));
  XGrabKey(dpy, code, ControlMask | ShiftMask, DefaultRootWindow(dpy), False, GrabModeAsync,
           GrabModeAsync);
  XSync(dpy, False);
  puts("held");
  fflush(stdout);
  for (;;)
    pause();
}
