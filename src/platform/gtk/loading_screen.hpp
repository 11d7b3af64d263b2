#pragma once
// The host's own loading screen (platform::loading_look), drawn with cairo in a layer over the
// web view until the page has drawn its first screen. The faces are read from the page set
// through the shell client and opened by FreeType straight from memory (WOFF2 included).
#include "platform/platform.hpp"
#include "toolkit_types.hpp"

#include <memory>

namespace tavrell::platform::gtk {

class loading_layer {
public:
  // Main thread. The layer covers the whole window (a GtkOverlay child) until hide().
  loading_layer(const loading_look& look, rgba background, shell_client& client);
  ~loading_layer();
  loading_layer(const loading_layer&) = delete;
  loading_layer& operator=(const loading_layer&) = delete;

  GtkWidget* widget() const { return m_area; }
  void hide();

private:
  struct faces;
  static int on_draw(GtkWidget* area, cairo_t* cr, void* self);
  void draw(cairo_t* cr, double width, double height);

  const loading_look& m_look;
  rgba m_background;
  shell_client& m_client;
  GtkWidget* m_area = nullptr;
  std::unique_ptr<faces> m_faces; // opened at the first frame
};

} // namespace tavrell::platform::gtk
