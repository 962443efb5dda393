// PDF output of a Canvas, streamed to a sink: the text through cairo, the rest as page content.
#include "PdfCanvas.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

// The page content's unit, a thousandth of a point, and each coordinate the one cairo would write:
// its own paths hold 1/256 point, written to three decimals. Lines drawn at the same places as
// cairo drew them fall on the same pixels, even the thin grid lines a renderer snaps to its pixels.
long Units(double mm) {
  const double fixed = std::nearbyint(mm * kPointsPerMm * 256);
  return std::lrint(fixed * 125 / 32);
}

// cairo hands over each page's bytes as it ends the page, so only the page being drawn is held.
cairo_status_t Pass(void* closure, const unsigned char* data, unsigned int length) {
  auto* canvas = static_cast<PdfCanvas*>(closure);
  return canvas->Take(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// Whether this cairo writes its documents as the update expects (PdfUnderlay.h), tried once on an
// empty page: a cairo that writes them otherwise (its objects in streams, say) draws everything
// itself, as before, more slowly.
bool CairoTakesAnUnderlay() {
  static const bool takes = [] {
    const std::string empty = PdfCanvas::EmptyDocument(1);
    PdfUnderlay underlay;
    underlay.Read(empty.data(), empty.size());
    std::string error;
    return !empty.empty() && underlay.AddPage("q Q\n") &&
           underlay.Append([](const char*, size_t) { return true; }, error);
  }();
  return takes;
}

}  // namespace

std::string PdfCanvas::EmptyDocument(int pages) {
  std::string bytes;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes, 100, 100);
  cairo_t* cairo = cairo_create(surface);
  for (int n = 0; n < pages; ++n) cairo_show_page(cairo);
  cairo_destroy(cairo);
  cairo_surface_finish(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) bytes.clear();
  cairo_surface_destroy(surface);
  return bytes;
}

PdfDocument* PdfCanvas::Open(double width, double height, const std::string& title, PdfSink sink) {
  return new PdfCanvas(width, height, title, std::move(sink));
}

PdfCanvas::PdfCanvas(double width, double height, const std::string& title, PdfSink sink)
    : m_sink(std::move(sink)),
      m_underlaid(CairoTakesAnUnderlay()),
      m_height(height * kPointsPerMm) {
  m_surface = cairo_pdf_surface_create_for_stream(Pass, this, width * kPointsPerMm,
                                                  height * kPointsPerMm);
  cairo_pdf_surface_set_metadata(m_surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(m_surface, CAIRO_PDF_METADATA_CREATOR, "rheo");
  m_cairo = cairo_create(m_surface);
  cairo_scale(m_cairo, kPointsPerMm, kPointsPerMm);
  cairo_set_line_join(m_cairo, CAIRO_LINE_JOIN_ROUND);
  cairo_select_font_face(m_cairo, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

PdfCanvas::~PdfCanvas() {
  if (m_cairo != nullptr) cairo_destroy(m_cairo);
  if (m_surface != nullptr) cairo_surface_destroy(m_surface);
}

void PdfCanvas::SetColour(Colour colour) {
  cairo_set_source_rgb(m_cairo, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
}

void PdfCanvas::PutColour(Colour colour, const char* operator_) {
  char text[64];
  snprintf(text, sizeof text, "%.6g %.6g %.6g %s\n", colour.r / 255.0, colour.g / 255.0,
           colour.b / 255.0, operator_);
  m_content += text;
}

void PdfCanvas::PutWidth(double width) {
  char text[32];
  snprintf(text, sizeof text, "%.6g w\n", width * kPointsPerMm * 1000);
  m_content += text;
}

void PdfCanvas::PutPoint(double x, double y, const char* operator_) {
  char text[64];
  char* end = std::to_chars(text, text + 24, Units(x)).ptr;
  *end++ = ' ';
  end = std::to_chars(end, end + 24, Units(y)).ptr;
  *end++ = ' ';
  m_content.append(text, static_cast<size_t>(end - text));
  m_content += operator_;
}

void PdfCanvas::FillRect(double x, double y, double width, double height, Colour colour) {
  if (!m_underlaid) {
    SetColour(colour);
    cairo_rectangle(m_cairo, x, y, width, height);
    cairo_fill(m_cairo);
    return;
  }
  PutColour(colour, "rg");
  PutPoint(x, y, "");
  PutPoint(width, height, "re f\n");
}

void PdfCanvas::Segments(const std::vector<std::pair<Point, Point>>& lines, const Stroke& stroke) {
  if (lines.empty()) return;
  if (!m_underlaid) {
    CairoStroke(stroke);
    for (const auto& [from, to] : lines) {
      cairo_move_to(m_cairo, from.first, from.second);
      cairo_line_to(m_cairo, to.first, to.second);
    }
    cairo_stroke(m_cairo);
    return;
  }
  PutColour(stroke.colour, "RG");
  PutWidth(stroke.width);
  for (const auto& [from, to] : lines) {
    PutPoint(from.first, from.second, "m ");
    PutPoint(to.first, to.second, "l\n");
  }
  m_content += "S\n";
}

void PdfCanvas::CairoStroke(const Stroke& stroke) {
  SetColour(stroke.colour);
  cairo_set_line_width(m_cairo, stroke.width);
}

void PdfCanvas::Polyline(const std::vector<Point>& points, const Stroke& stroke) {
  if (points.empty()) return;
  if (!m_underlaid) {
    CairoStroke(stroke);
    cairo_move_to(m_cairo, points[0].first, points[0].second);
    for (size_t i = 1; i < points.size(); ++i)
      cairo_line_to(m_cairo, points[i].first, points[i].second);
    cairo_stroke(m_cairo);
    return;
  }
  PutColour(stroke.colour, "RG");
  PutWidth(stroke.width);
  PutPoint(points[0].first, points[0].second, "m\n");
  for (size_t i = 1; i < points.size(); ++i) PutPoint(points[i].first, points[i].second, "l\n");
  m_content += "S\n";
}

void PdfCanvas::Text(double x, double y, const std::string& text, const TextStyle& style) {
  SetColour(style.colour);
  cairo_select_font_face(m_cairo, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         style.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(m_cairo, style.size);
  if (style.centred) {
    cairo_text_extents_t extents;
    cairo_text_extents(m_cairo, text.c_str(), &extents);
    x -= extents.x_advance / 2;
  }
  cairo_move_to(m_cairo, x, y);
  cairo_show_text(m_cairo, text.c_str());
}

bool PdfCanvas::EndPage() {
  if (!m_underlaid) return true;
  // y downwards from the page's top, in the content's unit; cairo's own line join.
  char start[96];
  snprintf(start, sizeof start, "q\n0.001 0 0 -0.001 0 %f cm\n1 j\n", m_height);
  m_underlayFailed = m_underlayFailed || !m_underlay.AddPage(start + m_content + "Q\n");
  m_content.clear();
  return !m_underlayFailed;
}

void PdfCanvas::NextPage() {
  EndPage();
  cairo_show_page(m_cairo);
}

bool PdfCanvas::Take(const unsigned char* data, unsigned int length) {
  m_sinkFailed = m_sinkFailed || !m_sink(reinterpret_cast<const char*>(data), length);
  if (m_underlaid) m_underlay.Read(reinterpret_cast<const char*>(data), length);
  return !m_sinkFailed;
}

bool PdfCanvas::Finish(std::string& error) {
  EndPage();
  cairo_destroy(m_cairo);
  m_cairo = nullptr;
  cairo_surface_finish(m_surface);
  const cairo_status_t status = cairo_surface_status(m_surface);
  cairo_surface_destroy(m_surface);
  m_surface = nullptr;
  // cairo keeps its fonts, and fontconfig its configuration, for the process's life: a command
  // makes one document, so both are given back here rather than left to the exit.
  cairo_debug_reset_static_data();
  FcFini();
  if (m_sinkFailed || m_underlayFailed) {
    error = "the PDF could not be written out.";
    return false;
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("the PDF could not be made: ") + cairo_status_to_string(status) + ".";
    return false;
  }
  return !m_underlaid || m_underlay.Append(m_sink, error);
}
