// Beat-by-beat comparison of a test annotator with reference annotations, as the arrhythmia
// detector evaluation standard defines it: beat labels in the AAMI classes, matching within a
// window, the confusion matrix, shutdown accounting and RR-interval error. Pure computation over
// annotation lists; reading and printing are the caller's.
#ifndef RHEO_CLI_BEAT_COMPARISON_H
#define RHEO_CLI_BEAT_COMPARISON_H

#include <string>
#include <vector>

// Rows (reference) and columns (test) of the confusion matrix. O is "no beat here" (a test beat
// with no reference beat is in row O, a missed reference beat in column O); X is the same during
// a shutdown (of the test annotator for column X, of the reference for row X).
enum BeatClass { kClassN, kClassS, kClassV, kClassF, kClassQ, kClassO, kClassX, kClassCount };

// The AAMI class of a WFDB annotation code, or -1 for an annotation that is not a beat.
int AamiClass(int code);
// "N", "S", ... for a class.
char ClassLetter(int beatClass);

struct BeatMark {
  long sample;
  int code;
  int subtype;
  int channel = 0, number = 0;  // copied into the notes of matched beats
};

struct BeatComparisonSettings {
  long start = 0;   // first sample compared
  long end = 0;     // last sample compared; 0: until either file's last annotation
  long window = 0;  // match window in samples
  double rate = 0;  // samples per second
  bool sveb = false;  // the notes keep S apart (the counts always do)
};

// A discrepancy, placed where the output annotation file carries it.
struct BeatNote {
  long sample;
  int code;          // the test beat's code for a match, else a NOTE
  std::string text;  // "Nv": reference class, test class in lower case
  int subtype = 0, channel = 0, number = 0;  // a matched test beat's
};

struct BeatComparisonResult {
  long counts[kClassCount][kClassCount] = {};  // [reference][test]
  double rrErrorSquares = 0;  // sum of squared RR-interval differences, in samples
  long rrIntervals = 0;
  long shutdownSamples = 0;       // test annotator shutdown time within the comparison
  std::vector<long> matchOffsets;  // test minus reference sample of every matched pair
  std::vector<BeatNote> notes;

  long Count(int reference, int test) const { return counts[reference][test]; }
};

BeatComparisonResult CompareBeats(const std::vector<BeatMark>& reference,
                                  const std::vector<BeatMark>& test,
                                  const BeatComparisonSettings& settings);

#endif  // RHEO_CLI_BEAT_COMPARISON_H
