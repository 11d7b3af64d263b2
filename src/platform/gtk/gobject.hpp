/*
 * Ties GLib cleanup to scope: each destructor drops the reference or frees the memory, so early
 * returns need no cleanup code. Copying is disabled because two owners would release the same
 * thing twice; gobject_ref can be moved, which leaves the source empty.
 */
#pragma once
// Small RAII owners for GLib resources: one reference or one allocation each, non-copyable.
#include <glib-object.h>
#include <utility>

namespace tavrell::platform::gtk {

// Owns one reference to a GObject.
template <class T> class gobject_ref {
public:
  gobject_ref() = default;
  explicit gobject_ref(T* adopted) : m_ptr(adopted) {} // takes over a reference
  ~gobject_ref() { reset(); }
  gobject_ref(const gobject_ref&) = delete;
  gobject_ref& operator=(const gobject_ref&) = delete;
  gobject_ref(gobject_ref&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  gobject_ref& operator=(gobject_ref&& other) noexcept {
    if (this != &other) {
      reset();
      m_ptr = std::exchange(other.m_ptr, nullptr);
    }
    return *this;
  }
  // Takes over the new pointer without adding a reference; with no argument it just lets go of the
  // current one.
  void reset(T* adopted = nullptr) {
    if (m_ptr) g_object_unref(m_ptr);
    m_ptr = adopted;
  }
  T* get() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }

private:
  T* m_ptr = nullptr;
};

// Owns a GError.
class gerror {
public:
  gerror() = default;
  ~gerror() {
    if (m_error) g_error_free(m_error);
  }
  gerror(const gerror&) = delete;
  gerror& operator=(const gerror&) = delete;
  // For a GError** parameter. GLib wants the pointer null on entry, so use a fresh gerror for each
  // call that may fail.
  GError** out() { return &m_error; }
  const char* message() const { return m_error ? m_error->message : "unknown error"; }
  explicit operator bool() const { return m_error != nullptr; }

private:
  GError* m_error = nullptr;
};

// Owns a g_malloc'd string.
class gstring {
public:
  explicit gstring(char* adopted = nullptr) : m_text(adopted) {}
  ~gstring() { g_free(m_text); }
  gstring(const gstring&) = delete;
  gstring& operator=(const gstring&) = delete;
  const char* get() const { return m_text; }
  explicit operator bool() const { return m_text != nullptr; }

private:
  char* m_text = nullptr;
};

} // namespace tavrell::platform::gtk
