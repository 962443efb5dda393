// A Canvas drawn on the pages of a PDF document with cairo, in millimetres; built only when
// cairo is found (RHEO_HAVE_CAIRO).
#ifndef RHEO_CLI_PDF_CANVAS_H
#define RHEO_CLI_PDF_CANVAS_H

#include <string>

#include "Canvas.h"

struct _cairo;
struct _cairo_surface;

class PdfCanvas : public Canvas {
 public:
  // Pages of width x height mm; the document is collected in memory.
  PdfCanvas(double width, double height, const std::string& title);
  ~PdfCanvas() override;
  PdfCanvas(const PdfCanvas&) = delete;
  PdfCanvas& operator=(const PdfCanvas&) = delete;

  void BeginGroup(const std::string&, const std::string&) override {}
  void EndGroup() override {}
  void FillRect(double x, double y, double width, double height, Colour colour) override;
  void Segments(const std::vector<std::pair<Point, Point>>& lines, const Stroke& stroke) override;
  void Polyline(const std::vector<Point>& points, const Stroke& stroke) override;
  void Text(double x, double y, const std::string& text, const TextStyle& style) override;

  // Ends the page drawn so far; what follows goes on a new one.
  void NextPage();
  // Ends the document: true with its bytes in pdf, false with a sentence in error.
  bool Finish(std::string& pdf, std::string& error);

 private:
  void SetColour(Colour colour);

  std::string m_bytes;
  _cairo_surface* m_surface = nullptr;
  _cairo* m_cairo = nullptr;
};

#endif  // RHEO_CLI_PDF_CANVAS_H
