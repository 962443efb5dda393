// The beat-by-beat matching: both files are walked in time order, each reference beat paired
// with the test beat nearest it when that is within the window and no nearer partner claims it.
#include "BeatComparison.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kNoise = 14;
constexpr int kNote = 22;
constexpr int kShutdownBits = 0x30;

bool IsShutdown(const BeatMark& mark) {
  return mark.code == kNoise && (mark.subtype & kShutdownBits) == kShutdownBits;
}

// The intervals in which an annotator is shut down: from a shutdown annotation to the next
// resume (a noise annotation of another subtype), or to the comparison's end when none follows.
// A shutdown annotation followed by anything else marks an unreadable interval on its own, as the
// AHA files do: it is taken to run from margin (the match window) after the annotation before it
// to margin before the one after it.
struct Shutdowns {
  std::vector<std::pair<long, long>> spans;

  Shutdowns(const std::vector<BeatMark>& marks, long end, long margin) {
    long begun = -1, before = 0;
    bool justBegun = false;
    for (size_t k = 0; k < marks.size(); ++k) {
      const BeatMark& mark = marks[k];
      if (IsShutdown(mark)) {
        if (begun < 0) {
          begun = mark.sample;
          before = k > 0 ? marks[k - 1].sample : 0;
          justBegun = true;
        }
        continue;
      }
      if (begun >= 0 && mark.code == kNoise) {
        spans.emplace_back(begun, mark.sample);
        begun = -1;
      } else if (begun >= 0 && justBegun) {
        spans.emplace_back(before + margin, mark.sample - margin);
        begun = -1;
      }
      justBegun = false;
    }
    if (begun >= 0) spans.emplace_back(begun, end);
  }

  bool Covers(long sample) const {
    for (const auto& [from, to] : spans)
      if (sample >= from && sample < to) return true;
    return false;
  }
};

struct Beat {
  long sample;
  int code;
  int beatClass;
};

std::vector<Beat> BeatsWithin(const std::vector<BeatMark>& marks, long start, long end) {
  std::vector<Beat> beats;
  for (const BeatMark& mark : marks) {
    const int beatClass = AamiClass(mark.code);
    if (beatClass < 0 || mark.sample < start || mark.sample >= end) continue;
    beats.push_back({mark.sample, mark.code, beatClass});
  }
  return beats;
}

}  // namespace

int AamiClass(int code) {
  switch (code) {
    case 1: case 2: case 3: case 25:                  // N L R B
      return kClassN;
    case 4: case 7: case 8: case 9: case 11: case 34: case 35:  // a J A S j e n
      return kClassS;
    case 5: case 10: case 41:                         // V E r
      return kClassV;
    case 6:                                           // F
      return kClassF;
    case 12: case 13: case 30: case 38:               // / Q ? f
      return kClassQ;
    default:
      return -1;
  }
}

char ClassLetter(int beatClass) { return "NSVFQOX"[beatClass]; }

BeatComparisonResult CompareBeats(const std::vector<BeatMark>& reference,
                                  const std::vector<BeatMark>& test,
                                  const BeatComparisonSettings& settings) {
  BeatComparisonResult result;
  // Without an end the comparison stops where the shorter file does.
  long end = settings.end;
  if (end <= 0) {
    const long lastRef = reference.empty() ? 0 : reference.back().sample;
    const long lastTest = test.empty() ? 0 : test.back().sample;
    end = (lastRef < lastTest ? lastRef : lastTest) + 1;
  }
  // Beats up to one window past the end still match beats before it.
  const std::vector<Beat> ref = BeatsWithin(reference, settings.start, end + settings.window);
  // A test beat ahead of the first reference beat compared belongs to the comparison only when it
  // is nearer to that beat than to the last reference beat before the start (or the start).
  long before = settings.start;
  for (const BeatMark& mark : reference)
    if (AamiClass(mark.code) >= 0 && mark.sample < settings.start) before = mark.sample;
  // Test beats just before the start or past the end may still match reference beats.
  std::vector<Beat> alg =
      BeatsWithin(test, settings.start - settings.window, end + settings.window);
  if (!ref.empty())
    alg.erase(std::remove_if(alg.begin(), alg.end(),
                             [&](const Beat& beat) {
                               return beat.sample < ref[0].sample &&
                                      beat.sample - before <= ref[0].sample - beat.sample;
                             }),
              alg.end());
  const long margin = settings.window;
  const Shutdowns testDown(test, end - (settings.end <= 0 ? 1 : 0), margin);
  const Shutdowns refDown(reference, end, margin);
  const long w = settings.window;

  auto note = [&](long sample, int code, int refClass, int testClass) {
    std::string text{ClassLetter(refClass), static_cast<char>(ClassLetter(testClass) + 32)};
    result.notes.push_back({sample, code, text});
  };
  auto missed = [&](const Beat& beat) {
    if (beat.sample >= end) return;
    const int column = testDown.Covers(beat.sample) ? kClassX : kClassO;
    ++result.counts[beat.beatClass][column];
    note(beat.sample, kNote, beat.beatClass, column);
  };
  auto extra = [&](const Beat& beat) {
    if (beat.sample >= end) return;
    const int row = refDown.Covers(beat.sample) ? kClassX : kClassO;
    ++result.counts[row][beat.beatClass];
    note(beat.sample, kNote, row, beat.beatClass);
  };

  // RR-interval error: at every step that weighs a reference beat against a test beat, matched
  // or not, the interval to each file's previous beat is compared (the beats before the start
  // included), unless a shutdown of that file lies within its interval.
  long previousRef = before < settings.start ? before : -1, previousTest = -1;
  for (const BeatMark& mark : test)
    if (AamiClass(mark.code) >= 0 && (alg.empty() || mark.sample < alg[0].sample))
      previousTest = mark.sample;
  auto spans = [](const Shutdowns& down, long from, long to) {
    for (const auto& [begin, finish] : down.spans)
      if (from < finish && to >= begin) return true;
    return false;
  };
  size_t i = 0, j = 0;
  while (i < ref.size() || j < alg.size()) {
    if (j == alg.size()) {
      missed(ref[i++]);
      continue;
    }
    if (i == ref.size()) {
      extra(alg[j++]);
      continue;
    }
    const Beat& r = ref[i];
    const Beat& t = alg[j];
    if (previousRef >= 0 && previousTest >= 0 && r.sample < end &&
        !spans(testDown, previousTest, t.sample) &&
        !spans(refDown, previousRef, r.sample)) {
      const double difference =
          static_cast<double>((r.sample - previousRef) - (t.sample - previousTest));
      result.rrErrorSquares += difference * difference;
      ++result.rrIntervals;
    }
    const long gap = std::labs(t.sample - r.sample);
    bool takeRef = false, takeTest = false;
    // A later beat of either file that is nearer claims the partner, unless a beat after the
    // partner is nearer still to it.
    auto distance = [](const Beat& a, const Beat& b) { return std::labs(a.sample - b.sample); };
    const Beat* nextRef = i + 1 < ref.size() ? &ref[i + 1] : nullptr;
    const Beat* nextTest = j + 1 < alg.size() ? &alg[j + 1] : nullptr;
    if (gap <= w && nextTest != nullptr && distance(*nextTest, r) <= gap &&
        (nextRef == nullptr || distance(*nextTest, r) <= distance(*nextTest, *nextRef))) {
      extra(t);
      takeTest = true;
    } else if (gap <= w && nextRef != nullptr && distance(*nextRef, t) <= gap &&
               (nextTest == nullptr || distance(*nextRef, t) <= distance(*nextRef, *nextTest))) {
      missed(r);
      takeRef = true;
    } else if (gap <= w && std::min(r.sample, t.sample) >= end) {
      takeRef = takeTest = true;  // a pair wholly past the end
    } else if (gap <= w) {
      ++result.counts[r.beatClass][t.beatClass];
      result.matchOffsets.push_back(t.sample - r.sample);
      if (r.beatClass == t.beatClass)
        result.notes.push_back({t.sample, t.code, ""});
      else
        note(t.sample, kNote, r.beatClass, t.beatClass);
      takeRef = takeTest = true;
    } else if (t.sample < r.sample) {
      extra(t);
      takeTest = true;
    } else {
      missed(r);
      takeRef = true;
    }
    if (takeRef) previousRef = ref[i++].sample;
    if (takeTest) previousTest = alg[j++].sample;
  }

  // Whole intervals that begin before the end, also where they reach outside the comparison.
  for (const auto& [from, to] : testDown.spans)
    if (to > from && from < end) result.shutdownSamples += to - from;
  return result;
}
