// A Canvas written as one SVG document; one user unit is one millimetre, so it prints to scale.
#ifndef RHEO_CLI_SVG_CANVAS_H
#define RHEO_CLI_SVG_CANVAS_H

#include <string>

#include "Canvas.h"

class SvgCanvas : public Canvas {
 public:
  SvgCanvas(double width, double height, const std::string& title);
  void BeginGroup(const std::string& name, const std::string& attributes) override;
  void EndGroup() override;
  void FillRect(double x, double y, double width, double height, Colour colour) override;
  void Segments(const std::vector<std::pair<Point, Point>>& lines, const Stroke& stroke) override;
  void Polyline(const std::vector<Point>& points, const Stroke& stroke) override;
  void Text(double x, double y, const std::string& text, const TextStyle& style) override;
  // The whole document.
  std::string Finish();

 private:
  std::string m_svg;
};

// Text with the five XML special characters escaped.
std::string EscapeXml(const std::string& text);

#endif  // RHEO_CLI_SVG_CANVAS_H
