// A drawing surface in millimetres, y downwards: what a strip page is drawn on, as SVG text or
// as a PDF page. Groups name what they hold for readers of the SVG; a PDF ignores them.
#ifndef RHEO_CLI_CANVAS_H
#define RHEO_CLI_CANVAS_H

#include <string>
#include <utility>
#include <vector>

struct Colour {
  unsigned char r = 0, g = 0, b = 0;
};

using Point = std::pair<double, double>;

struct Stroke {
  Colour colour;
  double width = 0.25;
  const char* name = "";  // class of the SVG element
};

struct TextStyle {
  double size = 3;  // mm
  bool bold = false;
  bool centred = false;
  Colour colour{0x33, 0x33, 0x33};
  const char* name = "";
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void BeginGroup(const std::string& name, const std::string& attributes) = 0;
  virtual void EndGroup() = 0;
  virtual void FillRect(double x, double y, double width, double height, Colour colour) = 0;
  // Straight lines, each from its first point to its second.
  virtual void Segments(const std::vector<std::pair<Point, Point>>& lines, const Stroke& stroke) = 0;
  virtual void Polyline(const std::vector<Point>& points, const Stroke& stroke) = 0;
  // Text with its baseline at y, starting at x (or centred on it).
  virtual void Text(double x, double y, const std::string& text, const TextStyle& style) = 0;
};

#endif  // RHEO_CLI_CANVAS_H
