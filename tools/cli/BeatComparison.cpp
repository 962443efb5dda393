// The beat-by-beat matching: both files are walked in time order, each reference beat paired
// with the test beat nearest it when that is within the window and no nearer partner claims it.
#include "BeatComparison.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kNoise = 14;
constexpr int kNote = 22;
constexpr int kFlutterOn = 32, kFlutterOff = 33;  // '[' and ']'
constexpr int kShutdownBits = 0x30;

bool IsShutdown(const BeatMark& mark) {
  return mark.code == kNoise && (mark.subtype & kShutdownBits) == kShutdownBits;
}

// The ventricular flutter episodes of a file, from an onset to the end after it (or for ever),
// and which annotations lie within one: those after the onset up to the end, in file order.
struct Flutter {
  std::vector<std::pair<long, long>> episodes;
  std::vector<bool> within;

  explicit Flutter(const std::vector<BeatMark>& marks) : within(marks.size()) {
    bool inside = false;
    for (size_t k = 0; k < marks.size(); ++k) {
      within[k] = inside;
      if (!inside && marks[k].code == kFlutterOn) {
        episodes.emplace_back(marks[k].sample, LONG_MAX);
        inside = true;
      } else if (inside && marks[k].code == kFlutterOff) {
        episodes.back().second = marks[k].sample;
        inside = false;
      }
    }
  }
};

// The intervals in which an annotator is shut down, one for each shutdown annotation: to the
// resume (a noise annotation of another subtype) when that comes next. Followed by anything else
// it marks an unreadable interval on its own, as the AHA files do: from margin (the match window)
// after the last beat (or flutter end) before it to margin before the annotation after it, so
// that shutdown marks in a row give overlapping intervals, each counted in the shutdown time.
// The last annotation of a file, it lasts until the end; in the test file, beats missed then
// count as missed in shutdown only if no interval came before it (the reference comparator's
// way, kept so that tables agree).
struct Shutdowns {
  struct Span {
    long from, to;  // both included
    long marked;    // the shutdown annotation's sample
    long samples;   // its shutdown time
  };
  std::vector<Span> spans;

  Shutdowns(const std::vector<BeatMark>& marks, long last, long margin, bool testFile) {
    const Flutter flutter(marks);
    long lastBeat = 0;
    for (size_t k = 0; k < marks.size(); ++k) {
      const BeatMark& mark = marks[k];
      if (AamiClass(mark.code) >= 0 || mark.code == kFlutterOff) lastBeat = mark.sample;
      if (!IsShutdown(mark) || flutter.within[k]) continue;
      if (k + 1 == marks.size()) {
        const long to = testFile && !spans.empty() ? spans.back().to : last;
        spans.push_back({mark.sample, to, mark.sample, std::max(0L, last - mark.sample)});
        continue;
      }
      const BeatMark& next = marks[k + 1];
      const bool resumed = next.code == kNoise && !IsShutdown(next);
      const long from = resumed ? mark.sample : lastBeat + margin;
      const long to = resumed ? next.sample : next.sample - margin;
      spans.push_back({from, to, mark.sample, std::max(0L, to - from)});
    }
  }

  // The shutdown time of the annotations before sample readTo, where reading stopped: all their
  // intervals, also those outside the comparison.
  long Samples(long readTo) const {
    long samples = 0;
    for (const Span& span : spans)
      if (span.marked < readTo) samples += span.samples;
    return samples;
  }

  bool Covers(long sample) const {
    for (const Span& span : spans)
      if (sample >= span.from && sample <= span.to) return true;
    return false;
  }
};

// A beat, or the onset of a ventricular flutter episode (flutterEnd: the sample of its end).
struct Beat {
  long sample;
  int code;
  int beatClass;
  long flutterEnd = -1;
  const BeatMark* mark = nullptr;  // the annotation of a beat

  bool IsFlutter() const { return flutterEnd >= 0; }
};

// The beats from start on, and the flutter episodes that reach it. Beats within an episode of
// their own file are not compared; an onset follows the beats of its time.
std::vector<Beat> BeatsFrom(const std::vector<BeatMark>& marks, long start) {
  const Flutter flutter(marks);
  std::vector<Beat> beats;
  for (size_t k = 0; k < marks.size(); ++k) {
    const int beatClass = AamiClass(marks[k].code);
    if (beatClass >= 0 && marks[k].sample >= start && !flutter.within[k])
      beats.push_back({marks[k].sample, marks[k].code, beatClass, -1, &marks[k]});
  }
  for (const auto& [onset, finish] : flutter.episodes)
    if (finish >= start) beats.push_back({onset, kFlutterOn, -1, finish});
  std::stable_sort(beats.begin(), beats.end(), [](const Beat& a, const Beat& b) {
    return a.sample < b.sample || (a.sample == b.sample && !a.IsFlutter() && b.IsFlutter());
  });
  return beats;
}

// The last beat compared before limit, or -1 for none or when a flutter episode followed it.
long LastBeatBefore(const std::vector<BeatMark>& marks, long limit) {
  long last = -1;
  for (const Beat& beat : BeatsFrom(marks, 0)) {
    if (beat.sample >= limit) break;
    last = beat.IsFlutter() ? -1 : beat.sample;
  }
  return last;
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
  // The first sample not compared: the last one, both ends being part of the comparison, is
  // given or, without an end, the last beat compared of the file whose beats stop first.
  long end = settings.end + 1;
  if (settings.end <= 0) {
    auto lastBeat = [](const std::vector<BeatMark>& marks) {
      const std::vector<Beat> beats = BeatsFrom(marks, 0);
      for (auto beat = beats.rbegin(); beat != beats.rend(); ++beat)
        if (!beat->IsFlutter()) return beat->sample;
      return 0L;
    };
    end = std::min(lastBeat(reference), lastBeat(test)) + 1;
  }
  // Beats past the end still match beats before it, and give the intervals of the last steps.
  const std::vector<Beat> ref = BeatsFrom(reference, settings.start);
  // A test beat ahead of the first reference beat compared that matches the last reference beat
  // before the start, within the window and nearer to it, is that beat's and not compared.
  long before = LastBeatBefore(reference, settings.start);
  if (before < 0) before = settings.start;
  // Test beats just before the start may still match reference beats.
  std::vector<Beat> alg = BeatsFrom(test, settings.start - settings.window);
  if (!ref.empty())
    alg.erase(std::remove_if(alg.begin(), alg.end(),
                             [&](const Beat& beat) {
                               return !beat.IsFlutter() && before < settings.start &&
                                      beat.sample < ref[0].sample &&
                                      beat.sample - before <= settings.window &&
                                      beat.sample - before <= ref[0].sample - beat.sample;
                             }),
              alg.end());
  const long margin = settings.window;
  const Shutdowns testDown(test, end - 1, margin, true);
  const Shutdowns refDown(reference, end - 1, margin, false);
  const long w = settings.window;

  // The notes name the classes of the report: S as N unless SVEB is kept apart. A test beat
  // passed over in a reference flutter episode is noted "*" and its class.
  auto shown = [&](int beatClass) {
    return !settings.sveb && beatClass == kClassS ? kClassN : beatClass;
  };
  auto note = [&](long sample, int code, int refClass, int testClass) {
    const char reference = refClass < 0 ? '*' : ClassLetter(shown(refClass));
    std::string text{reference, static_cast<char>(ClassLetter(shown(testClass)) + 32)};
    result.notes.push_back({sample, code, text});
  };
  auto missed = [&](const Beat& beat) {
    if (beat.sample >= end) return;
    const int column = testDown.Covers(beat.sample) ? kClassX : kClassO;
    ++result.counts[beat.beatClass][column];
    note(beat.sample, kNote, beat.beatClass, column);
  };
  // Up to one window past a start after the record's beginning (or at its first sample), an
  // unmatched test beat may be passed over (see uncounted below).
  const long unmatchedFrom = settings.start > 0 ? settings.start + w : 0;
  auto extra = [&](const Beat& beat) {
    if (beat.sample >= end) return;
    const int row = refDown.Covers(beat.sample) ? kClassX : kClassO;
    ++result.counts[row][beat.beatClass];
    note(beat.sample, kNote, row, beat.beatClass);
  };

  // RR-interval error: at every step that weighs a reference beat against a test beat, matched
  // or not, the interval to each file's previous beat is compared (the beats before the start
  // included), unless a shutdown of that file lies within its interval or either beat repeats
  // its previous one's time (no interval at all).
  long previousRef = before < settings.start ? before : -1;
  long previousTest = LastBeatBefore(test, alg.empty() ? LONG_MAX : alg[0].sample);
  auto spans = [](const Shutdowns& down, long from, long to) {
    for (const Shutdowns::Span& span : down.spans)
      if (from < span.to && to >= span.from) return true;
    return false;
  };
  size_t i = 0, j = 0;
  while (i < ref.size() || j < alg.size()) {
    if (j == alg.size()) {
      if (ref[i].sample >= end) break;
      if (!ref[i].IsFlutter()) missed(ref[i]);
      ++i;
      continue;
    }
    if (i == ref.size()) {
      if (alg[j].sample >= end) break;
      if (!alg[j].IsFlutter()) extra(alg[j]);
      ++j;
      continue;
    }
    const Beat& r = ref[i];
    const Beat& t = alg[j];
    if (std::min(r.sample, t.sample) >= end) break;  // both past the end
    // Ventricular flutter: once an episode of either file begins, the other file's beats up to
    // its end are passed over, as missed reference beats in a test episode; the file's next
    // interval begins after it, the other's at the last beat passed over. Beats before the onset
    // are weighed first, without interval.
    if (r.IsFlutter() || t.IsFlutter()) {
      const bool refFirst = r.IsFlutter() && (!t.IsFlutter() || r.sample <= t.sample);
      const Beat& episode = refFirst ? r : t;
      const Beat& other = refFirst ? t : r;
      if (!other.IsFlutter() && other.sample < episode.sample) {
        if (refFirst) extra(alg[j++]);
        else missed(ref[i++]);
        continue;
      }
      // Passed over up to the episode's end, but not the beat that matches the file's next beat
      // (the nearest within the window) nor past the end of the comparison; an episode of the
      // other file within this one goes with it, one that lasts longer is taken in its turn.
      auto nextBeat = [](const std::vector<Beat>& list, size_t k) -> const Beat* {
        while (k < list.size() && list[k].IsFlutter()) ++k;
        return k < list.size() ? &list[k] : nullptr;
      };
      auto passed = [&](const std::vector<Beat>& own, size_t k, const std::vector<Beat>& other,
                        size_t m) {
        const Beat& beat = other[m];
        if (beat.IsFlutter()) return beat.flutterEnd <= episode.flutterEnd;
        if (beat.sample > episode.flutterEnd || beat.sample >= end) return false;
        const Beat* next = nextBeat(own, k);
        if (next == nullptr || std::labs(next->sample - beat.sample) > w) return true;
        const Beat* rival = nextBeat(other, m + 1);
        return rival != nullptr &&
               std::labs(rival->sample - next->sample) < std::labs(beat.sample - next->sample);
      };
      if (refFirst) {
        previousRef = -1;
        for (++i; j < alg.size() && passed(ref, i, alg, j); ++j)
          if (!alg[j].IsFlutter()) {
            if (alg[j].sample < end) note(alg[j].sample, kNote, -1, alg[j].beatClass);
            previousTest = alg[j].sample;
          }
      } else {
        previousTest = -1;
        for (++j; i < ref.size() && passed(alg, j, ref, i); ++i)
          if (!ref[i].IsFlutter()) {
            missed(ref[i]);
            previousRef = ref[i].sample;
          }
      }
      continue;
    }
    const bool interval = previousRef >= 0 && previousTest >= 0 && r.sample != previousRef &&
                          t.sample != previousTest && !spans(testDown, previousTest, t.sample) &&
                          !spans(refDown, previousRef, r.sample);
    const double difference =
        static_cast<double>((r.sample - previousRef) - (t.sample - previousTest));
    const long gap = std::labs(t.sample - r.sample);
    bool takeRef = false, takeTest = false;
    // A later beat of either file that is nearer claims the partner, unless a beat after the
    // partner is nearer still to it. Only a test beat ahead of the reference beat has a rival in
    // the next test beat: of test beats at the same time as the reference beat the first matches.
    auto distance = [](const Beat& a, const Beat& b) { return std::labs(a.sample - b.sample); };
    const Beat* nextRef = i + 1 < ref.size() && !ref[i + 1].IsFlutter() ? &ref[i + 1] : nullptr;
    const Beat* nextTest = j + 1 < alg.size() && !alg[j + 1].IsFlutter() ? &alg[j + 1] : nullptr;
    if (gap <= w && t.sample < r.sample && nextTest != nullptr && distance(*nextTest, r) <= gap &&
        (nextRef == nullptr || distance(*nextTest, r) <= distance(*nextTest, *nextRef))) {
      takeTest = true;
    } else if (gap <= w && nextRef != nullptr && distance(*nextRef, t) <= gap &&
               (nextTest == nullptr || distance(*nextRef, t) <= distance(*nextRef, *nextTest))) {
      missed(r);
      takeRef = true;
    } else if (gap <= w) {
      ++result.counts[r.beatClass][t.beatClass];
      result.matchOffsets.push_back(t.sample - r.sample);
      if (shown(r.beatClass) == shown(t.beatClass))
        result.notes.push_back({t.sample, t.code, "", t.mark->subtype, t.mark->channel,
                                t.mark->number});
      else
        note(t.sample, kNote, r.beatClass, t.beatClass);
      takeRef = takeTest = true;
    } else if (t.sample < r.sample) {
      takeTest = true;
    } else {
      missed(r);
      takeRef = true;
    }
    // The first test beat compared, unmatched, is not counted (nor its interval) when it comes
    // before the start, or up to one window after it when the next test beat is nearer to the
    // reference beat.
    const bool uncounted =
        !takeRef && (previousTest < 0 || previousTest < settings.start - w) &&
        t.sample <= unmatchedFrom &&
        (t.sample < settings.start || (nextTest != nullptr && distance(*nextTest, r) < gap));
    if (takeTest && !takeRef && !uncounted) extra(t);
    if (interval && !uncounted) {
      result.rrErrorSquares += difference * difference;
      ++result.rrIntervals;
    }
    if (takeRef) previousRef = ref[i++].sample;
    if (takeTest) previousTest = alg[j++].sample;
  }

  // The test file has been read up to the beat after the one the comparison stopped at.
  result.shutdownSamples = testDown.Samples(j + 1 < alg.size() ? alg[j + 1].sample : LONG_MAX);
  return result;
}
