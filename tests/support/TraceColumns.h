// What a strip's trace must pass through however few points draw it: the lowest and highest
// sample of each 0.1 mm column of paper, and how far a point lies from the lines drawn.
#ifndef RHEO_TEST_TRACE_COLUMNS_H
#define RHEO_TEST_TRACE_COLUMNS_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "Canvas.h"
#include "LeadSamples.h"

// The indices of each column's lowest and highest sample of lead, at speed mm/s, in time order.
inline std::vector<size_t> ColumnExtremes(const LeadSamples& samples, int lead, double speed) {
  std::vector<size_t> extremes;
  for (size_t first = 0; first < samples.size();) {
    const double column = std::floor(samples[first].time * speed / 0.1);
    size_t low = first, high = first, next = first;
    for (; next < samples.size() && std::floor(samples[next].time * speed / 0.1) == column;
         ++next) {
      if (samples[next].mv[lead] < samples[low].mv[lead]) low = next;
      if (samples[next].mv[lead] > samples[high].mv[lead]) high = next;
    }
    extremes.push_back(std::min(low, high));
    extremes.push_back(std::max(low, high));
    first = next;
  }
  return extremes;
}

// The distance from p to the nearest of the polylines.
inline double DistanceToLines(const std::vector<std::vector<Point>>& lines, Point p) {
  double best = 1e9;
  for (const std::vector<Point>& line : lines) {
    for (size_t n = 0; n < line.size(); ++n) {
      const auto [ax, ay] = line[n];
      const auto [bx, by] = line[std::min(n + 1, line.size() - 1)];
      const double dx = bx - ax, dy = by - ay, length = dx * dx + dy * dy;
      const double t =
          length > 0 ? std::clamp(((p.first - ax) * dx + (p.second - ay) * dy) / length, 0.0, 1.0)
                     : 0;
      best = std::min(best, std::hypot(ax + t * dx - p.first, ay + t * dy - p.second));
    }
  }
  return best;
}

#endif  // RHEO_TEST_TRACE_COLUMNS_H
