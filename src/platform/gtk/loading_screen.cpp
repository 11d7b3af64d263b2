#include "loading_screen.hpp"

#include "core/startup_trace.hpp"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <algorithm>
#include <gtk/gtk.h>
#include <vector>

namespace tavrell::platform::gtk {
namespace {

// One FreeType library for the program's life, used on the main thread only.
FT_Library freetype() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    return FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  return library;
}

// A face opened from bytes that must live as long as FreeType's face, which lives as long as
// cairo's (cairo may keep it in its caches past our last use).
struct owned_face {
  std::string bytes;
  FT_Face face = nullptr;
};

const cairo_user_data_key_t owned_face_key{};

cairo_font_face_t* open_face(std::string bytes) {
  FT_Library library = freetype();
  if (!library || bytes.empty()) return nullptr;
  auto* owned = new owned_face{std::move(bytes)};
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(owned->bytes.data()),
                         static_cast<FT_Long>(owned->bytes.size()), 0, &owned->face) != 0) {
    delete owned;
    return nullptr;
  }
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(owned->face, 0);
  const auto release = +[](void* p) {
    auto* o = static_cast<owned_face*>(p);
    FT_Done_Face(o->face);
    delete o;
  };
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
      cairo_font_face_set_user_data(face, &owned_face_key, owned, release) !=
          CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    release(owned);
    return nullptr;
  }
  return face;
}

void set_colour(cairo_t* cr, const rgba& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// A line of text as glyphs at a size, `spacing` px after every letter (CSS letter-spacing);
// the width includes the last letter's spacing, as the page's centred box does.
struct line {
  std::vector<cairo_glyph_t> glyphs;
  double width = 0;
  double ascent = 0, descent = 0, gap = 0; // the face's line metrics at this size
};

line shape(cairo_t* cr, cairo_font_face_t* face, double size, std::string_view text,
           double spacing) {
  line out;
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, size);
  cairo_scaled_font_t* font = cairo_get_scaled_font(cr);
  cairo_glyph_t* glyphs = nullptr;
  int count = 0;
  if (cairo_scaled_font_text_to_glyphs(font, 0, 0, text.data(), static_cast<int>(text.size()),
                                       &glyphs, &count, nullptr, nullptr,
                                       nullptr) != CAIRO_STATUS_SUCCESS)
    return out;
  out.glyphs.assign(glyphs, glyphs + count);
  cairo_glyph_free(glyphs);
  for (int i = 0; i < count; ++i)
    out.glyphs[static_cast<std::size_t>(i)].x += spacing * i;
  cairo_text_extents_t ext;
  cairo_glyph_extents(cr, out.glyphs.data(), count, &ext);
  // The run's advance already holds the spacing between letters; the last letter's comes on top.
  out.width = count > 0 ? ext.x_advance + spacing : 0;
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  out.ascent = fe.ascent;
  out.descent = fe.descent;
  out.gap = std::max(0.0, fe.height - fe.ascent - fe.descent);
  return out;
}

void place(line& l, double x, double baseline) {
  for (auto& g : l.glyphs) {
    g.x += x;
    g.y += baseline;
  }
}

} // namespace

struct loading_layer::faces {
  cairo_font_face_t* logo = nullptr;
  cairo_font_face_t* caption = nullptr;
  faces() = default;
  faces(const faces&) = delete;
  faces& operator=(const faces&) = delete;
  ~faces() {
    if (logo) cairo_font_face_destroy(logo);
    if (caption) cairo_font_face_destroy(caption);
  }
};

loading_layer::loading_layer(const loading_look& look, rgba background, shell_client& client)
    : m_look(look), m_background(background), m_client(client) {
  m_area = gtk_drawing_area_new();
  g_object_ref_sink(m_area);
  g_signal_connect(m_area, "draw", G_CALLBACK(&loading_layer::on_draw), this);
  gtk_widget_show(m_area);
}

loading_layer::~loading_layer() {
  hide();
}

void loading_layer::hide() {
  if (!m_area) return;
  g_signal_handlers_disconnect_by_data(m_area, this);
  gtk_widget_destroy(m_area);
  g_object_unref(m_area);
  m_area = nullptr;
  m_faces.reset();
  startup_trace::mark("loading screen hidden");
}

int loading_layer::on_draw(GtkWidget* area, cairo_t* cr, void* self) {
  auto* layer = static_cast<loading_layer*>(self);
  layer->draw(cr, gtk_widget_get_allocated_width(area), gtk_widget_get_allocated_height(area));
  return TRUE;
}

void loading_layer::draw(cairo_t* cr, double width, double height) {
  if (!m_faces) {
    m_faces = std::make_unique<faces>();
    m_faces->logo = open_face(m_client.on_page_request(m_look.logo_face).body);
    m_faces->caption = open_face(m_client.on_page_request(m_look.caption_face).body);
    startup_trace::mark("loading screen faces");
  }
  set_colour(cr, m_background);
  cairo_paint(cr);
  // Without its faces the screen stays plain rather than drawn in another face.
  if (!m_faces->logo || !m_faces->caption) return;

  line logo = shape(cr, m_faces->logo, m_look.logo_size, m_look.logo, 0);
  line caption = shape(cr, m_faces->caption, m_look.caption_size, m_look.caption,
                       m_look.caption_spacing * m_look.caption_size);
  // One column centred both ways: the logo's line box (as tall as its size), the gap, then the
  // caption's line box (the face's normal line height); each baseline sits where a browser
  // puts it, the half-leading above the ascent.
  const double caption_box = caption.ascent + caption.descent + caption.gap;
  const double top = (height - (m_look.logo_size + m_look.gap + caption_box)) / 2;
  const double logo_baseline =
      top + (m_look.logo_size - (logo.ascent + logo.descent)) / 2 + logo.ascent;
  const double caption_baseline =
      top + m_look.logo_size + m_look.gap + caption.gap / 2 + caption.ascent;
  place(logo, (width - logo.width) / 2, logo_baseline);
  place(caption, (width - caption.width) / 2, caption_baseline);

  cairo_set_font_face(cr, m_faces->logo);
  cairo_set_font_size(cr, m_look.logo_size);
  cairo_glyph_path(cr, logo.glyphs.data(), static_cast<int>(logo.glyphs.size()));
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, top, 0, top + m_look.logo_size);
  for (const auto& s : m_look.logo_fill)
    cairo_pattern_add_color_stop_rgba(fill, s.offset, s.colour.r / 255.0, s.colour.g / 255.0,
                                      s.colour.b / 255.0, s.colour.a / 255.0);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);

  cairo_set_font_face(cr, m_faces->caption);
  cairo_set_font_size(cr, m_look.caption_size);
  set_colour(cr, m_look.caption_colour);
  cairo_show_glyphs(cr, caption.glyphs.data(), static_cast<int>(caption.glyphs.size()));
  startup_trace::mark("loading screen drawn");
}

} // namespace tavrell::platform::gtk
