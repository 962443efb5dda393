// A PdfDocument in millimetres; built only when cairo is found (RHEO_HAVE_CAIRO), into the PDF
// part (PdfPart.cpp) and into programs that link it in. cairo writes the text; rectangles and
// lines are written as each page's own content (PdfUnderlay.h) at the coordinates cairo would
// have written, so they lie beneath the text whatever order they were drawn in.
#ifndef RHEO_CLI_PDF_CANVAS_H
#define RHEO_CLI_PDF_CANVAS_H

#include <string>

#include "PdfDocument.h"
#include "PdfUnderlay.h"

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
  // cairo's document of that many empty pages; empty when it could not be made.
  static std::string EmptyDocument(int pages);
  // What cairo writes: passed to the sink; false once the sink failed.
  bool Take(const unsigned char* data, unsigned int length);

 private:
  void SetColour(Colour colour);
  // The colour, line width and points in the page's content.
  void PutColour(Colour colour, const char* operator_);
  void PutWidth(double width);
  void PutPoint(double x, double y, const char* operator_);
  bool EndPage();
  // cairo's colour and line width, when it draws the lines too.
  void CairoStroke(const Stroke& stroke);

  PdfSink m_sink;
  bool m_sinkFailed = false;
  _cairo_surface* m_surface = nullptr;
  _cairo* m_cairo = nullptr;
  bool m_underlaid;  // false: cairo draws everything
  double m_height;   // points
  std::string m_content;  // of the page being drawn
  PdfUnderlay m_underlay;
  bool m_underlayFailed = false;
};

#endif  // RHEO_CLI_PDF_CANVAS_H
