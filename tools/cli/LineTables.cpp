// Aggregating line tables. Each statistic is computed again from a row's counts (not read from
// its rounded percentage): the gross value from the summed counts, the average as the mean of
// the records where it is defined. The layouts, including the shutdown table's gross
// denominators (twice the summed beat counts), are those of the field's sumstats.
#include "LineTables.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "BeatStatistics.h"
#include "CommandLine.h"
#include "FormatText.h"

namespace {

struct Row {
  std::vector<long> counts;
  double rrError = -1;  // the beat table with SVEB columns: its last column, when a number
  long seconds = 0;     // the shutdown tables
};

// A statistic over records: gross (from sums) and average (of the records that define it).
struct Aggregate {
  long numerator = 0, denominator = 0;
  double sum = 0;
  int records = 0;

  void Add(long n, long d) {
    numerator += n;
    denominator += d;
    if (d > 0) {
      sum += 100.0 * n / d;
      ++records;
    }
  }
  std::string Gross(const char* format, long scale = 1) const {
    return denominator > 0 ? Format(format, 100.0 * numerator / (scale * denominator))
                           : Format("%7s", "-");
  }
  std::string Average(const char* format) const {
    return records > 0 ? Format(format, sum / records) : Format("%7s", "-");
  }
};

bool ParseRow(const std::string& line, size_t counts, LineTable table, Row& row) {
  std::istringstream fields(line);
  std::string record, field;
  fields >> record;
  for (size_t i = 0; i < counts; ++i) {
    long value;
    if (!(fields >> field) || !ReadWholeNumber(field, value)) return false;
    row.counts.push_back(value);
  }
  std::vector<std::string> rest;
  while (fields >> field) rest.push_back(field);
  if (table == LineTable::BeatsSveb) {
    if (rest.size() != 7) return false;
    double value;
    if (ReadNumber(rest.back(), value)) row.rrError = value;
  } else if (table == LineTable::Beats) {
    if (rest.size() != 5) return false;
  } else {
    // percentages, "N seconds", then the reference beats by class N S V F Q
    const size_t percentages = table == LineTable::ShutdownSveb ? 5 : 4;
    if (rest.size() != percentages + 2 + 5 || !ReadWholeNumber(rest[percentages], row.seconds))
      return false;
    for (size_t i = percentages + 2; i < rest.size(); ++i) {
      long value;
      if (!ReadWholeNumber(rest[i], value)) return false;
      row.counts.push_back(value);
    }
  }
  return true;
}

std::string BeatTable(const std::vector<Row>& rows, bool sveb) {
  const size_t columns = sveb ? 19 : 11;
  std::vector<long> sum(columns, 0);
  Aggregate qrsSe, qrsPp, vebSe, vebPp, third, fourth;  // third, fourth: S Se, S +P or V FPR
  long qrs = 0, vebs = 0, svebs = 0;
  double rrSum = 0;
  int rrRecords = 0;
  for (const Row& row : rows) {
    const std::vector<long>& c = row.counts;
    for (size_t i = 0; i < columns; ++i) sum[i] += c[i];
    if (sveb) {
      // Nn' Sn' Vn' Fn' On' Ns Ss Vs Fs' Os' Nv Sv Vv Fv' Ov' No' So' Vo' Fo'
      const long tp = c[0] + c[1] + c[2] + c[3] + c[5] + c[6] + c[7] + c[8] + c[10] + c[11] +
                      c[12] + c[13];
      const long fn = c[15] + c[16] + c[17] + c[18];
      qrsSe.Add(tp, tp + fn);
      qrsPp.Add(tp, tp + c[4] + c[9] + c[14]);
      vebSe.Add(c[12], c[2] + c[7] + c[12] + c[17]);
      vebPp.Add(c[12], c[10] + c[11] + c[12] + c[14]);
      third.Add(c[6], c[1] + c[6] + c[11] + c[16]);
      fourth.Add(c[6], c[5] + c[6] + c[7] + c[9]);
      qrs += tp + fn;
      vebs += c[2] + c[7] + c[12] + c[17];
      svebs += c[1] + c[6] + c[11] + c[16];
      if (row.rrError >= 0) {
        rrSum += row.rrError;
        ++rrRecords;
      }
    } else {
      // Nn' Vn' Fn' On' Nv Vv Fv' Ov' No' Vo' Fo'
      const long tp = c[0] + c[1] + c[2] + c[4] + c[5] + c[6];
      const long fn = c[8] + c[9] + c[10];
      qrsSe.Add(tp, tp + fn);
      qrsPp.Add(tp, tp + c[3] + c[7]);
      vebSe.Add(c[5], c[1] + c[5] + c[9]);
      vebPp.Add(c[5], c[4] + c[5] + c[7]);
      third.Add(c[4] + c[7], c[0] + c[2] + c[3] + c[4] + c[7]);
      qrs += tp + fn;
      vebs += c[1] + c[5] + c[9];
    }
  }
  // The sums, then a row each of the gross and average values, after the counts' width.
  const int width = sveb ? 83 : 54;
  const char* last = sveb ? "%7.2f" : "%7.3f";  // S +P, or V FPR
  std::string text = std::string(sveb ? 132 : 86, '_') + "\nSum  ";
  for (size_t i = 0; i < columns; ++i) {
    const bool wide = sveb ? (i == 0 || i == 12) : i == 5;
    text += Format(!sveb && i == 0 ? "%6ld" : wide ? "%5ld" : "%4ld", sum[i]);
  }
  text += "\n";
  text += Format("%-*s", width, "Gross");
  text += qrsSe.Gross("%7.2f") + qrsPp.Gross("%7.2f") + vebSe.Gross("%7.2f");
  text += vebPp.Gross("%7.2f") + third.Gross(sveb ? "%7.2f" : last);
  if (sveb) text += fourth.Gross(last);
  text += "\n";
  text += Format("%-*s", width, "Average");
  text += qrsSe.Average("%7.2f") + qrsPp.Average("%7.2f") + vebSe.Average("%7.2f");
  text += vebPp.Average("%7.2f") + third.Average(sveb ? "%7.2f" : last);
  if (sveb) {
    text += fourth.Average(last);
    text += rrRecords > 0 ? Format("%7.2f", rrSum / rrRecords) : Format("%7s", "-");
    text += Format("\nTotal QRS complexes: %ld  Total VEBs: %ld  Total SVEBs: %ld\n", qrs, vebs,
                   svebs);
  } else {
    text += Format("\nTotal QRS complexes: %ld  Total VEBs: %ld\n", qrs, vebs);
  }
  return text;
}

std::string ShutdownTable(const std::vector<Row>& rows, bool sveb) {
  const size_t columns = sveb ? 5 : 4;
  std::vector<long> sum(columns, 0);
  long seconds = 0;
  Aggregate beats, n, v, f;
  for (const Row& row : rows) {
    const std::vector<long>& c = row.counts;  // the missed counts, then N S V F Q beats
    for (size_t i = 0; i < columns; ++i) sum[i] += c[i];
    seconds += row.seconds;
    const long* total = &c[columns];
    const long nx = c[0], vx = c[sveb ? 2 : 1], fx = c[sveb ? 3 : 2], qx = c[sveb ? 4 : 3];
    beats.Add(nx + vx + fx + qx, total[0] + total[2] + total[3] + total[4]);
    n.Add(nx, total[0]);
    v.Add(vx, total[2]);
    f.Add(fx, total[3]);
  }
  std::string text;
  if (sveb) {
    text += std::string(72, '_') + "\n" +
            Format("%-5s%4ld%5ld%5ld%5ld%5ld%37s %4ld seconds\n", "Sum", sum[0], sum[1], sum[2],
                   sum[3], sum[4], "", seconds);
    return text;
  }
  text += std::string(68, '_') + "\n" +
          Format("%-5s%5ld%5ld%5ld%5ld%30s %4ld seconds\n", "Sum", sum[0], sum[1], sum[2], sum[3],
                 "", seconds);
  text += Format("%-25s", "Gross") + beats.Gross("%7.2f", 2) + n.Gross("%7.2f", 2) +
          v.Gross("%7.2f", 2) + f.Gross("%7.2f", 2) + "\n";
  text += Format("%-25s", "Average") + beats.Average("%7.2f") + n.Average("%7.2f") +
          v.Average("%7.2f") + f.Average("%7.2f") + "\n";
  return text;
}

}  // namespace

bool AggregateLineTable(const std::string& text, std::string& report, std::string& error) {
  LineTable table{};
  std::string heading;
  bool known = false;
  for (LineTable candidate : {LineTable::Beats, LineTable::BeatsSveb, LineTable::Shutdown,
                              LineTable::ShutdownSveb}) {
    heading = std::string(LineTableHeading(candidate)) + "\n";
    if (text.compare(0, heading.size(), heading) == 0) {
      table = candidate;
      known = true;
      break;
    }
  }
  if (!known) {
    error = "it does not begin with the column headings of a beat-by-beat line table "
            "(rheo bxb --format line --out FILE).";
    return false;
  }
  const bool sveb = table == LineTable::BeatsSveb || table == LineTable::ShutdownSveb;
  const bool beats = table == LineTable::Beats || table == LineTable::BeatsSveb;
  const size_t counts = beats ? (sveb ? 19 : 11) : (sveb ? 5 : 4);
  std::vector<Row> rows;
  std::istringstream lines(text.substr(heading.size()));
  std::string line;
  for (int number = 1 + (beats ? 1 : 2); std::getline(lines, line); ++number) {
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    Row row;
    if (!ParseRow(line, counts, table, row)) {
      error = "line " + std::to_string(number) + " is not a row of its table: '" + line + "'.";
      return false;
    }
    rows.push_back(row);
  }
  if (rows.empty()) {
    error = "the table has no rows.";
    return false;
  }
  report = text;
  if (!report.empty() && report.back() != '\n') report += "\n";
  report += beats ? BeatTable(rows, sveb) : ShutdownTable(rows, sveb);
  report += Format("\nSummary of results from %zu records\n", rows.size());
  return true;
}
