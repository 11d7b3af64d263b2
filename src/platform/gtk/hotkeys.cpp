/*
 * Binds global keys on X11 by grabbing them on the root window and catching their presses in a GDK
 * event filter. bind() turns the accelerator into a keycode and modifier mask, grabs it, and
 * stores it with its callback under an id. The filter, installed by the first successful bind(),
 * passes X events to on_event(), which looks the key up in m_grabs and runs the callback.
 */
#include "hotkeys.hpp"

#include "core/hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace tavrell::platform::gtk {
namespace {

// The lock modifiers a grab must ignore: the key works with Caps Lock or Num Lock on.
constexpr unsigned k_lock_variants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

Display* x_display() {
  GdkDisplay* d = gdk_display_get_default();
  // Null when there is no display or it is not an X11 one, such as under Wayland; available() and
  // bind() rely on this.
  return d && GDK_IS_X11_DISPLAY(d) ? GDK_DISPLAY_XDISPLAY(d) : nullptr;
}

// "Ctrl+Shift+F9" (already normalized) as an X keycode and modifier mask.
bool parse(Display* dpy, const std::string& accelerator, unsigned& keycode, unsigned& modifiers) {
  modifiers = 0;
  std::size_t start = 0;
  while (true) {
    const auto plus = accelerator.find('+', start);
    // With "Ctrl+Shift+F9" the parts start at 0, 5 and 11. The last one finds no plus, and the
    // huge length that results makes substr run to the end.
    const std::string part = accelerator.substr(start, plus - start);
    if (plus == std::string::npos) {
      const KeySym sym = XStringToKeysym(part.c_str());
      if (sym == NoSymbol) return false;
      keycode = XKeysymToKeycode(dpy, sym);
      // Keycode 0 means that no key of the current keyboard gives this symbol.
      return keycode != 0;
    }
    if (part == "Ctrl")
      modifiers |= ControlMask;
    else if (part == "Alt")
      modifiers |= Mod1Mask;
    else if (part == "Shift")
      modifiers |= ShiftMask;
    else if (part == "Super")
      modifiers |= Mod4Mask;
    else
      return false;
    start = plus + 1;
  }
}

GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self) {
  return static_cast<GdkFilterReturn>(x11_hotkeys::on_event(xevent, event, self));
}

} // namespace

x11_hotkeys::~x11_hotkeys() {
  Display* dpy = x_display();
  if (!dpy) return;
  // The filter holds a raw pointer to this object, so it must go before the object does.
  if (m_filtering) gdk_window_remove_filter(nullptr, &filter, this);
  const Window root = DefaultRootWindow(dpy);
  for (const auto& [id, g] : m_grabs)
    for (const unsigned lock : k_lock_variants)
      XUngrabKey(dpy, static_cast<int>(g.keycode), g.modifiers | lock, root);
  XFlush(dpy);
}

bool x11_hotkeys::available() const {
  return x_display() != nullptr;
}

result<void> x11_hotkeys::bind(const std::string& id, const std::string& accelerator,
                               std::function<void()> on_press) {
  Display* dpy = x_display();
  if (!dpy) return fail("les raccourcis globaux ne sont pas disponibles ici");
  grab g{accelerator, 0, 0, std::move(on_press)};
  if (!parse(dpy, accelerator, g.keycode, g.modifiers))
    return fail("aucune touche de ce clavier pour " + accelerator);
  const Window root = DefaultRootWindow(dpy);
  auto old = m_grabs.find(id);
  // When the id already holds this combination, the grab stays and just the stored callback is
  // replaced.
  const bool same = old != m_grabs.end() && old->second.keycode == g.keycode &&
                    old->second.modifiers == g.modifiers;
  if (!same) {
    // X answers a key another client has grabbed with BadAccess, asynchronously: the trap
    // waits for the server's answer.
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    for (const unsigned lock : k_lock_variants)
      XGrabKey(dpy, static_cast<int>(g.keycode), g.modifiers | lock, root, False, GrabModeAsync,
               GrabModeAsync);
    XSync(dpy, False);
    if (const int error = gdk_x11_display_error_trap_pop(display); error != 0) {
      // Some of the four variants may have been granted before one was refused, so all are
      // released.
      for (const unsigned lock : k_lock_variants)
        XUngrabKey(dpy, static_cast<int>(g.keycode), g.modifiers | lock, root);
      XFlush(dpy);
      if (error == BadAccess) return fail(std::string(hotkey_taken_error));
      return fail("échec de XGrabKey pour " + accelerator);
    }
    // The old key is released once the new one is granted, so a refused bind() leaves the previous
    // binding working.
    if (old != m_grabs.end()) {
      for (const unsigned lock : k_lock_variants)
        XUngrabKey(dpy, static_cast<int>(old->second.keycode), old->second.modifiers | lock, root);
      XFlush(dpy);
    }
  }
  m_grabs[id] = std::move(g);
  if (!m_filtering) {
    gdk_window_add_filter(nullptr, &filter, this);
    m_filtering = true;
  }
  return {};
}

int x11_hotkeys::on_event(GdkXEvent* xevent, GdkEvent*, void* self) {
  const auto* e = static_cast<XEvent*>(xevent);
  if (e->type != KeyPress) return GDK_FILTER_CONTINUE;
  auto* keys = static_cast<x11_hotkeys*>(self);
  // Drops Caps Lock, Num Lock and mouse button bits, so the state compares equal to the stored
  // mask.
  const unsigned held = e->xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
  for (auto& [id, g] : keys->m_grabs)
    if (g.keycode == e->xkey.keycode && g.modifiers == held) {
      auto run = g.on_press; // the action may rebind keys
      run();
      // Returns at once: the action may have changed the map being looped over.
      return GDK_FILTER_REMOVE;
    }
  return GDK_FILTER_CONTINUE;
}

} // namespace tavrell::platform::gtk
