// `rheo ann`: the annotations of a WFDB record, listed as the PhysioNet tools list them: time,
// sample number, type mnemonic, subtype, channel, number and auxiliary text.
#include <rheo/wfdb.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AnnotationCodes.h"
#include "CommandLine.h"
#include "FieldText.h"
#include "Commands.h"
#include "JsonText.h"
#include "RecordAnnotations.h"
#include "TimeText.h"

namespace {

// Lists one annotation file of a record, or hands over to the write and align subcommands. The
// plain listing goes through fixed stages: options are checked first, then the record header and
// the annotation file are read into one RecordAnnotations, and the result is printed either as a
// JSON object or as a table. Nothing is written to standard output before both reads succeed, so a
// failed run leaves no partial listing there.
constexpr const char* kCommand = "ann";

void PrintHelp() {
  printf("usage: rheo ann RECORD [--annotator atr] [--json]\n"
         "       rheo ann write --from-csv DUT.csv --log RUN.json [--offset S] [--drift PPM] -o FILE\n"
         "       rheo ann align --ref atr --from-csv DUT.csv --log RUN.json\n"
         "Lists the annotations of the WFDB record RECORD (a path or a record name, looked up\n"
         "in the current folder and the folders of WFDB) from its file RECORD.ANNOTATOR\n"
         "(default atr): time (HH:MM:SS.mmm), sample number, type (N, V, A, |, +, ...),\n"
         "subtype, channel, number and auxiliary text. --json prints them as one JSON object.\n"
         "'rheo ann write --help' and 'rheo ann align --help' say what those do.\n");
}

}  // namespace

int RunAnnotations(int argc, char** argv) {
  // The subcommands are split off before the options are parsed, since they take options of their
  // own. Each receives the arguments shifted by one, with its own name as argv[0]. A record called
  // "write" or "align" can therefore be listed only through a path such as ./write.
  if (argc >= 2 && std::string(argv[1]) == "write") return RunAnnotationWrite(argc - 1, argv + 1);
  if (argc >= 2 && std::string(argv[1]) == "align") return RunAnnotationAlign(argc - 1, argv + 1);
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv, {{"--annotator", true}, {"--json", false}}, line, error))
    return Fail(kCommand, error, kExitUsage);
  if (line.help) {
    PrintHelp();
    return 0;
  }
  if (line.positional.size() != 1)
    return Fail(kCommand, "give one RECORD (see 'rheo ann --help').", kExitUsage);
  const std::string annotator = line.Has("--annotator") ? line.values["--annotator"] : "atr";
  // Checked before reading because the name becomes the extension of the file to open.
  if (!IsAnnotatorName(annotator))
    return Fail(kCommand, "--annotator expects a name of letters, digits and '_', such as atr, "
                          "not '" + annotator + "'.",
                kExitUsage);
  RecordAnnotations read;
  // The order matters: the header call fills read first, and if it fails the annotation file is
  // not tried. Both report through the same error text.
  if (!ReadRecordHeader(line.positional[0], read, error) ||
      !ReadAnnotationFile(annotator, read, error))
    return Fail(kCommand, error);
  const std::string& base = read.base;
  const double rate = read.rate;
  const std::vector<WFDB_ANNOTATION>& annotations = read.annotations;
  const auto& auxText = AuxText;
  if (line.Has("--json")) {
    JsonText json;
    json.BeginObject()
        .String("record", base)
        .String("annotator", annotator)
        .Number("rate", rate)
        .Integer("count", static_cast<long long>(annotations.size()))
        .BeginArray("annotations");
    for (const WFDB_ANNOTATION& a : annotations)
      json.BeginObject()
          .String("time", FormatTime(a.Time / rate))
          .Number("seconds", a.Time / rate)
          .Integer("sample", a.Time)
          .String("type", AnnotationMnemonic(a.Type))
          .Integer("code", a.Type)
          .Integer("subtype", a.SubType)
          .Integer("channel", a.Channel)
          .Integer("number", a.Number)
          .String("aux", auxText(a))
          .End();
    json.End().End();
    printf("%s\n", json.Text().c_str());
    return 0;
  }
  printf("%-14s %9s %5s %4s %5s %4s  %s\n", "time", "sample", "type", "sub", "chan", "num", "aux");
  // The lines as "%-14s %9u %5s %4u %5u %4u  %s\n" prints them, each written into room made for
  // the longest (a time of 27 characters, a mnemonic of 16, 32 of text: 104 in all), in blocks.
  constexpr size_t kBlock = 64 * 1024, kLongestLine = 160;
  std::string text;
  text.reserve(kBlock + kLongestLine);  // never grown
  for (const WFDB_ANNOTATION& a : annotations) {
    const size_t start = text.size();
    // Text holds less than kBlock here, so this stays within the reserved room and the pointers
    // taken below remain valid until the line is cut to length.
    text.resize(start + kLongestLine);
    char* at = WriteField(text.data() + start, FormatTime(a.Time / rate), 14, true);
    *at++ = ' ';
    at = WriteInteger(at, a.Time, 9);
    *at++ = ' ';
    at = WriteField(at, AnnotationMnemonic(a.Type), 5);
    *at++ = ' ';
    at = WriteInteger(at, a.SubType, 4);
    *at++ = ' ';
    at = WriteInteger(at, a.Channel, 5);
    *at++ = ' ';
    at = WriteInteger(at, a.Number, 4);
    *at++ = ' ';
    *at++ = ' ';
    at = WriteField(at, auxText(a), 0);
    *at++ = '\n';
    // Drops the unused part of the 160 characters, so that the next line starts right after the
    // newline.
    text.resize(static_cast<size_t>(at - text.data()));
    if (text.size() >= kBlock) {
      fwrite(text.data(), 1, text.size(), stdout);
      text.clear();
    }
  }
  // Writes the last, partly filled block; for an empty list it writes nothing and only the heading
  // appears.
  fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
