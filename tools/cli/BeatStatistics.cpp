// Statistics of a beat-by-beat comparison and the reports that print them. The layouts are those
// of the evaluation standard's tables as the field's comparator prints them, column for column, so
// that tables made by either can be aggregated together.
#include "BeatStatistics.h"

#include <cmath>
#include <cstdio>

#include "FormatText.h"
#include "JsonText.h"

namespace {

// Turns the raw confusion matrix of a comparison into ratios and totals, and lays these out as
// text tables, one-line records or JSON. ComputeBeatStatistics does the arithmetic once, and the
// report functions only format the BeatStatistics it returns, so the figures agree between
// layouts. Its sveb flag decides there whether S beats are folded into N, and the reports read the
// same flag to choose their columns. Undefined values travel as ratios that are not Defined() or
// as a negative RR error, and each layout prints its own placeholder for them.
Ratio Make(long numerator, long denominator) { return {numerator, denominator}; }

// "100.00% (74/74)", "     -  (0/0)"
std::string PercentText(const Ratio& ratio, int decimals = 2) {
  if (!ratio.Defined())
    return Format("     -  (%ld/%ld)", ratio.numerator, ratio.denominator);
  // The precision comes from the argument while the width stays 6, so percentages up to 99.99 line
  // up at two decimals.
  return Format("%6.*f%% (%ld/%ld)", decimals, ratio.Percent(), ratio.numerator,
                ratio.denominator);
}

// A percentage in a line table: "%6.2f", "-" right-aligned when undefined.
std::string Cell(const Ratio& ratio, int width = 6, int decimals = 2) {
  // The blank stands outside the width, so a default cell takes 7 characters whether it holds a
  // number or the dash, and later columns do not shift.
  if (!ratio.Defined()) return Format(" %*s", width, "-");
  return Format(" %*.*f", width, decimals, ratio.Percent());
}

std::string Line(const char* label, const std::string& value) {
  return Format("%26s: %s\n", label, value.c_str());
}

// The classes a report shows: S only with --sveb.
std::vector<int> Rows(bool sveb) {
  // Without S its row and column are empty, as ComputeBeatStatistics has moved those beats to N,
  // so leaving the class out loses no counts.
  if (sveb) return {kClassN, kClassS, kClassV, kClassF, kClassQ};
  return {kClassN, kClassV, kClassF, kClassQ};
}

std::string Heading(const ReportNames& names) {
  return "Beat-by-beat comparison results for record " + names.record +
         "\nReference annotator: " + names.reference + "\n     Test annotator: " + names.test +
         "\n\n";
}

std::string Summary(const BeatStatistics& s) {
  std::string text;
  text += Line("QRS sensitivity", PercentText(s.qrsSensitivity));
  text += Line("QRS positive predictivity", PercentText(s.qrsPredictivity));
  text += Line("VEB sensitivity", PercentText(s.vebSensitivity));
  text += Line("VEB positive predictivity", PercentText(s.vebPredictivity));
  if (s.sveb) {
    text += Line("SVEB sensitivity", PercentText(s.svebSensitivity));
    text += Line("SVEB positive predictivity", PercentText(s.svebPredictivity));
    // A negative error means that no RR interval was compared; a true error of 0 is still printed
    // as 0.00 ms.
    text += Line("RMS RR interval error",
                 s.rrErrorMs < 0 ? std::string("     -") : Format("%6.2f ms", s.rrErrorMs));
  } else {
    text += Line("VEB false positive rate", PercentText(s.vebFalsePositive, 3));
    text += "\n";
  }
  text += "\n";
  // The kClassQ slot holds the ratio for all beats together, not that of class Q, which has no
  // line of its own here.
  text += Line("Beats missed in shutdown", PercentText(s.missedInShutdown[kClassQ]));
  text += Line("N missed in shutdown", PercentText(s.missedInShutdown[kClassN]));
  if (s.sveb) text += Line("S missed in shutdown", PercentText(s.missedInShutdown[kClassS]));
  text += Line("V missed in shutdown", PercentText(s.missedInShutdown[kClassV]));
  text += Line("F missed in shutdown", PercentText(s.missedInShutdown[kClassF]));
  text += Line("Total shutdown time", Format("%5ld seconds", s.shutdownSeconds));
  return text;
}

}  // namespace

// The headings carry no final newline; the callers add it. Their spacing is matched by hand to the
// field widths in LineReport and LineReportShutdown, so a change to either side must be made in
// both.
const char* LineTableHeading(LineTable table) {
  switch (table) {
    case LineTable::Beats:
      return "Record Nn' Vn' Fn' On'  Nv   Vv  Fv' Ov' No' Vo' Fo'  Q Se   Q +P   V Se   V +P  V FPR";
    case LineTable::BeatsSveb:
      return "Record Nn' Sn' Vn' Fn' On'  Ns  Ss  Vs  Fs' Os' Nv  Sv   Vv  Fv' Ov' No' So' Vo' Fo'  "
             "Q Se   Q +P   V Se   V +P   S Se   S +P RR err";
    case LineTable::Shutdown:
      return "Record Nx   Vx   Fx   Qx  % beats  % N    % V    % F   Total Shutdown\n"
             "                           missed missed missed missed      Time";
    case LineTable::ShutdownSveb:
      return "Record Nx   Sx   Vx   Fx   Qx  % beats  % N    % S    % V    % F   Total Shutdown\n"
             "                                missed missed missed missed missed      Time";
  }
  return "";
}

BeatStatistics ComputeBeatStatistics(const BeatComparisonResult& result, bool sveb, double rate) {
  BeatStatistics s;
  s.sveb = sveb;
  for (int r = 0; r < kClassCount; ++r)
    for (int c = 0; c < kClassCount; ++c) {
      // The comparison always counts S apart, so the folding is done here. With 2 beats in [N][V]
      // and 3 in [S][V], the folded matrix has 5 in [N][V] and 0 in [S][V]. Cells are added to,
      // not assigned, because up to four source cells land on the same target.
      const int row = !sveb && r == kClassS ? kClassN : r;
      const int column = !sveb && c == kClassS ? kClassN : c;
      s.counts[row][column] += result.counts[r][c];
    }
  const auto& m = s.counts;
  long matched = 0, missed = 0, extra = 0;
  // The loops rely on the enum order: N to Q are the beat classes, O and X follow them. Any
  // pairing counts as matched, even with different labels, since QRS detection asks only whether a
  // beat was found. The index r serves as reference row for missed beats and as test column for
  // extra ones.
  for (int r = kClassN; r <= kClassQ; ++r) {
    for (int c = kClassN; c <= kClassQ; ++c) matched += m[r][c];
    missed += m[r][kClassO] + m[r][kClassX];
    extra += m[kClassO][r] + m[kClassX][r];
  }
  // With 74 beats matched, 1 missed and 2 extra, sensitivity is 74/75 = 98.67% and predictivity
  // 74/76 = 97.37%.
  s.qrsSensitivity = Make(matched, matched + missed);
  s.qrsPredictivity = Make(matched, matched + extra);
  const long vv = m[kClassV][kClassV];
  long vRow = 0;
  // Runs through O and X, so V beats that were missed, in shutdown or not, lower the sensitivity.
  for (int c = kClassN; c <= kClassX; ++c) vRow += m[kClassV][c];
  s.vebSensitivity = Make(vv, vRow);
  // Reference F and Q beats that the test calls V are left out of the denominator: they count
  // neither for nor against the detector.
  s.vebPredictivity =
      Make(vv, m[kClassN][kClassV] + m[kClassS][kClassV] + vv + m[kClassO][kClassV] +
                   m[kClassX][kClassV]);
  // The test beats of non-ventricular events (F, Q and no beat included) and the false V calls
  const long falseV = m[kClassN][kClassV] + m[kClassO][kClassV] + m[kClassX][kClassV];
  // Starts from the false V calls, so that the numerator of the rate is part of its denominator.
  long nonVentricular = falseV;
  for (int r : {kClassN, kClassS, kClassF, kClassQ, kClassO, kClassX})
    for (int c : {kClassN, kClassS, kClassF, kClassQ}) nonVentricular += m[r][c];
  s.vebFalsePositive = Make(falseV, nonVentricular);
  const long ss = m[kClassS][kClassS];
  long sRow = 0;
  for (int c = kClassN; c <= kClassX; ++c) sRow += m[kClassS][c];
  s.svebSensitivity = Make(ss, sRow);
  // Here F beats called S do count against the detector, unlike F beats called V above; Q beats
  // called S are left out. Without sveb the S row and column are zero, so both S ratios come out
  // as 0/0.
  s.svebPredictivity =
      Make(ss, m[kClassN][kClassS] + ss + m[kClassV][kClassS] + m[kClassF][kClassS] +
                   m[kClassO][kClassS] + m[kClassX][kClassS]);

  long allBeats = 0, allDown = 0;
  for (int r = kClassN; r <= kClassQ; ++r) {
    long total = 0;
    for (int c = kClassN; c <= kClassX; ++c) total += m[r][c];
    s.referenceBeats[r] = total;
    allBeats += total;
    if (r != kClassS) allDown += m[r][kClassX];  // as the reference tables count it
    // Q gets no ratio of its own, because its slot is taken by the overall one set after the loop.
    if (r < kClassQ) s.missedInShutdown[r] = Make(m[r][kClassX], total);
  }
  s.missedInShutdown[kClassQ] = Make(allDown, allBeats);
  // The squares are in samples, so the root mean square is scaled to milliseconds by the rate: a
  // sum of 400 over 100 intervals is 2 samples, or 8 ms at 250 per second. The value -1 marks that
  // there was no interval.
  s.rrErrorMs = result.rrIntervals > 0
                    ? 1000.0 * std::sqrt(result.rrErrorSquares / result.rrIntervals) / rate
                    : -1;
  // Rounded in whole samples, half a second up, as the reference comparator rounds it: at odd
  // rates such as 1/s that differs from rounding the exact time.
  const long second = std::lround(rate), half = std::lround(rate / 2);
  // Integer division after adding half a second: at 360 per second, 900 samples give (900 + 180) /
  // 360 = 3 seconds. A rate that rounds to 0 would divide by zero, hence the test.
  s.shutdownSeconds = second > 0 ? (result.shutdownSamples + half) / second : 0;
  return s;
}

// Prints the full matrix, reference classes down and test classes across, followed by the summary
// lines.
std::string StandardReport(const BeatStatistics& s, const ReportNames& names) {
  const std::vector<int> rows = Rows(s.sveb);
  std::string text = Heading(names) + "               Algorithm\n    ";
  // Adding 32 turns an ASCII capital into its small letter, the sign for a test class throughout
  // these reports.
  for (int c : rows) text += Format("    %c", ClassLetter(c) + 32);
  // Five underscores for each column, o and x included, and one for the bar: 31 with four classes,
  // 36 with S.
  text += "    o    x\n   " + std::string(5 * (rows.size() + 2) + 1, '_') + "\n";
  for (int r : rows) {
    text += Format(" %c |", ClassLetter(r));
    for (int c : rows) text += Format("%5ld", s.counts[r][c]);
    text += Format("%5ld%5ld\n", s.counts[r][kClassO], s.counts[r][kClassX]);
  }
  // These rows end before the o and x columns, since a beat absent from both files is never
  // counted.
  for (int r : {kClassO, kClassX}) {
    text += Format(" %c |", ClassLetter(r));
    for (int c : rows) text += Format("%5ld", s.counts[r][c]);
    text += "\n";
  }
  return text + "\n" + Summary(s);
}

std::string CondensedReport(const BeatStatistics& s, const ReportNames& names) {
  const auto& m = s.counts;
  // n and o merge the test columns of one reference row: n takes every label but S and V, o takes
  // the missed beats, in shutdown or not.
  auto n = [&](int r) { return m[r][kClassN] + m[r][kClassF] + m[r][kClassQ]; };
  auto o = [&](int r) { return m[r][kClassO] + m[r][kClassX]; };
  std::string text = Heading(names) + "         Algorithm\n      n+f+q";
  text += s.sveb ? "    s    v  o+x\n     " : "    v  o+x\n     ";
  text += std::string(s.sveb ? 21 : 16, '_') + "\n";
  // Column b is the S column and is dropped without sveb. The last row drops d as well, so the
  // value passed for it there does not matter.
  auto row = [&](const char* label, long a, long b, long c, long d, bool last) {
    text += Format("%s|%5ld", label, a);
    if (s.sveb) text += Format("%5ld", b);
    text += Format("%5ld", c);
    if (!last) text += Format("%5ld", d);
    text += "\n";
  };
  for (int r : Rows(s.sveb)) {
    // F and Q are skipped here because they share the single row printed after the loop.
    if (r == kClassF || r == kClassQ) continue;
    const char* label = r == kClassN ? "  N  " : r == kClassS ? "  S  " : "  V  ";
    row(label, n(r), m[r][kClassS], m[r][kClassV], o(r), false);
  }
  row(" F+Q ", n(kClassF) + n(kClassQ), m[kClassF][kClassS] + m[kClassQ][kClassS],
      m[kClassF][kClassV] + m[kClassQ][kClassV], o(kClassF) + o(kClassQ), false);
  row(" O+X ", n(kClassO) + n(kClassX), m[kClassO][kClassS] + m[kClassX][kClassS],
      m[kClassO][kClassV] + m[kClassX][kClassV], 0, true);
  return text + "\n" + Summary(s);
}

std::string LineReport(const BeatStatistics& s, const std::string& record, bool withHeadings) {
  const auto& m = s.counts;
  // n' is n+f+q, F' is F+Q and o' is o+x
  auto n = [&](int r) { return m[r][kClassN] + m[r][kClassF] + m[r][kClassQ]; };
  auto o = [&](int r) { return m[r][kClassO] + m[r][kClassX]; };
  // and row O' is O+X
  auto none = [&](int c) { return m[kClassO][c] + m[kClassX][c]; };
  std::string text;
  if (s.sveb) {
    if (withHeadings)
      text += std::string(LineTableHeading(LineTable::BeatsSveb)) + "\n";
    // The 19 counts go by test column, n', s, v and then o', and within each by reference row N,
    // S, V, F' and O'; the o' group has no O' row. The wider fields are the first, Nn', and the
    // thirteenth, Vv, so arguments can't be reordered without moving the widths and the heading
    // too.
    text += Format("%4s %5ld%4ld%4ld%4ld%4ld%4ld%4ld%4ld%4ld%4ld%4ld%4ld%5ld%4ld%4ld%4ld%4ld%4ld%4ld",
                   record.c_str(), n(kClassN), n(kClassS), n(kClassV), n(kClassF) + n(kClassQ),
                   n(kClassO) + n(kClassX), m[kClassN][kClassS], m[kClassS][kClassS], m[kClassV][kClassS],
                   m[kClassF][kClassS] + m[kClassQ][kClassS], none(kClassS),
                   m[kClassN][kClassV], m[kClassS][kClassV], m[kClassV][kClassV],
                   m[kClassF][kClassV] + m[kClassQ][kClassV], none(kClassV),
                   o(kClassN), o(kClassS), o(kClassV), o(kClassF) + o(kClassQ));
    text += Cell(s.qrsSensitivity) + Cell(s.qrsPredictivity) + Cell(s.vebSensitivity) +
            Cell(s.vebPredictivity) + Cell(s.svebSensitivity) + Cell(s.svebPredictivity);
    // (the placeholder one column narrower, as the reference tables print it)
    text += s.rrErrorMs < 0 ? Format("%6s", "-") : Format(" %6.2f", s.rrErrorMs);
  } else {
    if (withHeadings)
      text += std::string(LineTableHeading(LineTable::Beats)) + "\n";
    // The same order without S gives 11 counts, in groups of 4, 4 and 3, with the wider fields at
    // Nn' and Vv.
    text += Format("%4s %5ld%4ld%4ld%4ld%4ld%5ld%4ld%4ld%4ld%4ld%4ld", record.c_str(),
                   n(kClassN), n(kClassV), n(kClassF) + n(kClassQ), n(kClassO) + n(kClassX),
                   m[kClassN][kClassV], m[kClassV][kClassV],
                   m[kClassF][kClassV] + m[kClassQ][kClassV], none(kClassV),
                   o(kClassN), o(kClassV), o(kClassF) + o(kClassQ));
    // The false positive rate gets three decimals, as in the summary, because it is usually small.
    text += Cell(s.qrsSensitivity) + Cell(s.qrsPredictivity) + Cell(s.vebSensitivity) +
            Cell(s.vebPredictivity) + Cell(s.vebFalsePositive, 6, 3);
  }
  return text + "\n";
}

std::string LineReportShutdown(const BeatStatistics& s, const std::string& record,
                               bool withHeadings) {
  const auto& m = s.counts;
  std::string text;
  if (s.sveb) {
    if (withHeadings)
      text += std::string(LineTableHeading(LineTable::ShutdownSveb)) + "\n";
    text += Format("%4s %4ld%5ld%5ld%5ld%5ld  ", record.c_str(), m[kClassN][kClassX],
                   m[kClassS][kClassX], m[kClassV][kClassX], m[kClassF][kClassX],
                   m[kClassQ][kClassX]);
    // The overall ratio, from the kClassQ slot, comes first to stand under "% beats"; the classes
    // follow in the order of the heading.
    text += Cell(s.missedInShutdown[kClassQ]) + Cell(s.missedInShutdown[kClassN]) +
            Cell(s.missedInShutdown[kClassS]);
  } else {
    if (withHeadings)
      text += std::string(LineTableHeading(LineTable::Shutdown)) + "\n";
    text += Format("%4s %4ld%5ld%5ld%5ld  ", record.c_str(), m[kClassN][kClassX],
                   m[kClassV][kClassX], m[kClassF][kClassX], m[kClassQ][kClassX]);
    text += Cell(s.missedInShutdown[kClassQ]) + Cell(s.missedInShutdown[kClassN]);
  }
  text += Cell(s.missedInShutdown[kClassV]) + Cell(s.missedInShutdown[kClassF]);
  // The five totals after the time have no heading. They are the reference beats of each class,
  // the denominators needed to pool percentages over several records. S is printed even without
  // sveb, and is then 0 because its beats are in N.
  text += Format("%5ld seconds %ld %ld %ld %ld %ld\n", s.shutdownSeconds,
                 s.referenceBeats[kClassN], s.referenceBeats[kClassS], s.referenceBeats[kClassV],
                 s.referenceBeats[kClassF], s.referenceBeats[kClassQ]);
  return text;
}

std::string JsonReport(const BeatStatistics& s, const ReportNames& names) {
  JsonText json;
  json.BeginObject()
      .String("record", names.record)
      .String("reference", names.reference)
      .String("test", names.test)
      .Bool("sveb", s.sveb);
  json.BeginObject("matrix");
  // Unlike the text tables, the matrix is written whole, with S and the O and X cells, whatever
  // sveb says; its shape is thus the same for every record. Capital keys are reference classes and
  // small ones test classes.
  for (int r = 0; r < kClassCount; ++r) {
    const char row[2] = {ClassLetter(r), '\0'};
    json.BeginObject(row);
    for (int c = 0; c < kClassCount; ++c) {
      const char column[2] = {static_cast<char>(ClassLetter(c) + 32), '\0'};
      json.Integer(column, s.counts[r][c]);
    }
    json.End();
  }
  json.End();
  // Percent is always present, as null when undefined, so a reader can tell "no beats" from 0
  // percent.
  auto ratio = [&](const char* key, const Ratio& value) {
    json.BeginObject(key).Integer("numerator", value.numerator)
        .Integer("denominator", value.denominator);
    if (value.Defined())
      json.Number("percent", value.Percent());
    else
      json.Null("percent");
    json.End();
  };
  ratio("qrs_sensitivity", s.qrsSensitivity);
  ratio("qrs_positive_predictivity", s.qrsPredictivity);
  ratio("veb_sensitivity", s.vebSensitivity);
  ratio("veb_positive_predictivity", s.vebPredictivity);
  ratio("veb_false_positive_rate", s.vebFalsePositive);
  if (s.sveb) {
    ratio("sveb_sensitivity", s.svebSensitivity);
    ratio("sveb_positive_predictivity", s.svebPredictivity);
  }
  // Only the overall ratio is written; those of the single classes can be worked out from the x
  // column and the row sums of the matrix.
  ratio("beats_missed_in_shutdown", s.missedInShutdown[kClassQ]);
  // The internal marker -1 becomes null, so that it can't be taken for a measured error.
  if (s.rrErrorMs >= 0)
    json.Number("rms_rr_error_ms", s.rrErrorMs);
  else
    json.Null("rms_rr_error_ms");
  json.Integer("shutdown_seconds", s.shutdownSeconds);
  json.End();
  return json.Text() + "\n";
}
