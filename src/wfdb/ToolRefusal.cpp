// The converters' and record tools' refusal texts.
#include "wfdb/ToolRefusal.h"

#include "wfdb/Nst.h"

namespace {

// The reason is stored as a plain int that LastConvertRefusal casts back. ConvertRefusal::NoPath
// and ToolRefusal::NoSignal are both 1, so only the area tells them apart.
void SetConvert(ConvertRefusal reason, const std::string& text) {
  SetAreaRefusal(RefusalArea::Converters, static_cast<int>(reason), text);
}

void SetTool(ToolRefusal reason, const std::string& text) {
  SetAreaRefusal(RefusalArea::RecordTools, static_cast<int>(reason), text);
}

// The file reason's text, or fallback when no file check refused.
std::string FileTextOr(const std::string& fallback) {
  // Reads the thread's last refusal, so a refusal left from before the current operation would be
  // taken as its cause.
  return LastRefusal() != Refusal::None ? std::string(LastRefusalText()) : fallback;
}

}  // namespace

void RefuseConversion(const char* input, const char* destination, const char* format) {
  // Tested first because a std::string cannot be built from null; this reason also wins over a
  // recorded file reason.
  if (input == nullptr || destination == nullptr) {
    SetConvert(ConvertRefusal::NoPath, "no input file or destination folder named");
    return;
  }
  const std::string in(input);
  if (LastRefusal() == Refusal::None) {
    SetConvert(ConvertRefusal::NotThisFormat, in + ": not " + format);
    return;
  }
  // Copied before SetConvert records the new text.
  const std::string text = LastRefusalText();
  // A file reason that starts with the input path blames the input: for input "a.edf", "a.edf:
  // ..." gives InputFile and "out/a.hea: ..." gives OutputFile.
  if (text.compare(0, in.size(), in) == 0)
    SetConvert(ConvertRefusal::InputFile, "input file " + text);
  else
    SetConvert(ConvertRefusal::OutputFile, "converted record: " + text);
}

void RefuseNoiseTest(int code) {
  switch (code) {
    // Success records nothing and leaves an earlier refusal as it was.
    case kNSTDone: return;
    case kNSTNoSignal:
      SetTool(ToolRefusal::NoSignal, "noise stress test: no signal record set");
      return;
    case kNSTBadOutput:
      SetTool(ToolRefusal::BadOutput,
              "noise stress test: no output record, or its file name is not a record name");
      return;
    case kNSTNoNoise:
      SetTool(ToolRefusal::NoNoise, "noise stress test: no noise record added");
      return;
    case kNSTCannotOpen:
      SetTool(ToolRefusal::CannotOpen,
              "noise stress test: " + FileTextOr("a record cannot be opened or read"));
      return;
    case kNSTBadRatio:
      SetTool(ToolRefusal::BadRatio,
              "noise stress test: a signal-to-noise ratio is not a finite number of decibels");
      return;
    case kNSTSilentNoise:
      SetTool(ToolRefusal::SilentNoise,
              "noise stress test: a noise signal is silent, no gain reaches the ratio");
      return;
    // Any code without a case of its own ends here too.
    default:
      SetTool(ToolRefusal::CannotCreate,
              "noise stress test: " + FileTextOr("an output file cannot be written"));
      return;
  }
}

void RefuseAmplitude(const char* record) {
  // The name shows only in the fallback; a file reason replaces it.
  const std::string shown = record != nullptr ? record : "the record";
  SetTool(ToolRefusal::NoAmplitude,
          "amplitude of " + FileTextOr(shown + ": cannot be read, or has no beat to measure"));
}

void RefuseAnnotations(const std::string& reason) {
  // Code and text follow the same test, so a file reason gives CannotCreate and drops the caller's
  // reason.
  SetTool(LastRefusal() != Refusal::None ? ToolRefusal::CannotCreate : ToolRefusal::BadAnnotations,
          "annotation file: " + FileTextOr(reason));
}
