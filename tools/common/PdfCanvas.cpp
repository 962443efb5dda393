// PDF output of a Canvas through cairo, streamed to a sink.
#include "PdfCanvas.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

// cairo hands over each page's bytes as it ends the page, so only the page being drawn is held.
cairo_status_t Pass(void* closure, const unsigned char* data, unsigned int length) {
  auto* canvas = static_cast<PdfCanvas*>(closure);
  return canvas->Take(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

PdfDocument* PdfCanvas::Open(double width, double height, const std::string& title, PdfSink sink) {
  return new PdfCanvas(width, height, title, std::move(sink));
}

PdfCanvas::PdfCanvas(double width, double height, const std::string& title, PdfSink sink)
    : m_sink(std::move(sink)) {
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

void PdfCanvas::FillRect(double x, double y, double width, double height, Colour colour) {
  SetColour(colour);
  cairo_rectangle(m_cairo, x, y, width, height);
  cairo_fill(m_cairo);
}

void PdfCanvas::Segments(const std::vector<std::pair<Point, Point>>& lines, const Stroke& stroke) {
  SetColour(stroke.colour);
  cairo_set_line_width(m_cairo, stroke.width);
  for (const auto& [from, to] : lines) {
    cairo_move_to(m_cairo, from.first, from.second);
    cairo_line_to(m_cairo, to.first, to.second);
  }
  cairo_stroke(m_cairo);
}

void PdfCanvas::Polyline(const std::vector<Point>& points, const Stroke& stroke) {
  if (points.empty()) return;
  SetColour(stroke.colour);
  cairo_set_line_width(m_cairo, stroke.width);
  cairo_move_to(m_cairo, points[0].first, points[0].second);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(m_cairo, points[i].first, points[i].second);
  cairo_stroke(m_cairo);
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

void PdfCanvas::NextPage() { cairo_show_page(m_cairo); }

bool PdfCanvas::Take(const unsigned char* data, unsigned int length) {
  m_sinkFailed = m_sinkFailed || !m_sink(reinterpret_cast<const char*>(data), length);
  return !m_sinkFailed;
}

bool PdfCanvas::Finish(std::string& error) {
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
  if (m_sinkFailed) {
    error = "the PDF could not be written out.";
    return false;
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("the PDF could not be made: ") + cairo_status_to_string(status) + ".";
    return false;
  }
  return true;
}
