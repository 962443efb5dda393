// SVG output of a Canvas.
#include "SvgCanvas.h"

#include <cmath>
#include <cstdio>

namespace {

template <typename... Values>
void Append(std::string& out, const char* format, Values... values) {
  char text[160];
  snprintf(text, sizeof text, format, values...);
  out += text;
}

std::string Hex(Colour colour) {
  char text[8];
  snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return text;
}

std::string StrokeAttributes(const Stroke& stroke) {
  std::string out;
  Append(out, "class=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"%g\"", stroke.name,
         Hex(stroke.colour).c_str(), stroke.width);
  return out;
}

}  // namespace

std::string EscapeXml(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

SvgCanvas::SvgCanvas(double width, double height, const std::string& title) {
  m_svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  Append(m_svg,
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%gmm\" height=\"%gmm\" "
         "viewBox=\"0 0 %g %g\" font-family=\"sans-serif\">\n",
         width, height, width, height);
  m_svg += "<title>" + EscapeXml(title) + "</title>\n";
}

void SvgCanvas::BeginGroup(const std::string& name, const std::string& attributes) {
  m_svg += "<g class=\"" + EscapeXml(name) + "\"" + (attributes.empty() ? "" : " " + attributes) +
           ">\n";
}

void SvgCanvas::EndGroup() { m_svg += "</g>\n"; }

void SvgCanvas::FillRect(double x, double y, double width, double height, Colour colour) {
  Append(m_svg, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"%s\"/>\n", x, y, width,
         height, Hex(colour).c_str());
}

void SvgCanvas::Segments(const std::vector<std::pair<Point, Point>>& lines, const Stroke& stroke) {
  std::string d;
  for (const auto& [from, to] : lines) {
    Append(d, "M%.2f %.2f", from.first, from.second);
    if (from.first == to.first)
      Append(d, "V%.2f", to.second);
    else if (from.second == to.second)
      Append(d, "H%.2f", to.first);
    else
      Append(d, "L%.2f %.2f", to.first, to.second);
  }
  m_svg += "<path " + StrokeAttributes(stroke) + " d=\"" + d + "\"/>\n";
}

void SvgCanvas::Polyline(const std::vector<Point>& points, const Stroke& stroke) {
  std::string list;
  for (const auto& [x, y] : points) Append(list, "%.2f,%.2f ", x, y);
  if (!list.empty()) list.pop_back();
  m_svg += "<polyline " + StrokeAttributes(stroke) + " stroke-linejoin=\"round\" points=\"" +
           list + "\"/>\n";
}

void SvgCanvas::Text(double x, double y, const std::string& text, const TextStyle& style) {
  Append(m_svg, "<text class=\"%s\" x=\"%.2f\" y=\"%.2f\" font-size=\"%g\" fill=\"%s\"%s%s>",
         style.name, x, y, style.size, Hex(style.colour).c_str(),
         style.bold ? " font-weight=\"bold\"" : "", style.centred ? " text-anchor=\"middle\"" : "");
  m_svg += EscapeXml(text) + "</text>\n";
}

std::string SvgCanvas::Finish() { return m_svg + "</svg>\n"; }
