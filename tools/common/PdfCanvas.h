// A PdfDocument drawn with cairo, in millimetres; built only when cairo is found
// (RHEO_HAVE_CAIRO), into the PDF part (PdfPart.cpp) and into programs that link it in.
#ifndef RHEO_CLI_PDF_CANVAS_H
#define RHEO_CLI_PDF_CANVAS_H

#include <string>

#include "PdfDocument.h"

struct _cairo;
struct _cairo_surface;

class PdfCanvas : public PdfDocument {
 public:
  PdfCanvas(double width, double height, const std::string& title, PdfSink sink);
  ~PdfCanvas() override;
  PdfCanvas(const PdfCanvas&) = delete;
  PdfCanvas& operator=(const PdfCanvas&) = delete;

  void FillRect(double x, double y, double width, double height, Colour colour) override;
  void Segments(const std::vector<std::pair<Point, Point>>& lines, const Stroke& stroke) override;
  void Polyline(const std::vector<Point>& points, const Stroke& stroke) override;
  void Text(double x, double y, const std::string& text, const TextStyle& style) override;
  void NextPage() override;
  bool Finish(std::string& error) override;

  // The PdfOpener of this drawing.
  static PdfDocument* Open(double width, double height, const std::string& title, PdfSink sink);
  // What cairo writes: passed to the sink; false once the sink failed.
  bool Take(const unsigned char* data, unsigned int length);

 private:
  void SetColour(Colour colour);

  PdfSink m_sink;
  bool m_sinkFailed = false;
  _cairo_surface* m_surface = nullptr;
  _cairo* m_cairo = nullptr;
};

#endif  // RHEO_CLI_PDF_CANVAS_H
