// The names the tools share, said once in tools/common and the library: the SOURCE grammar, where
// a record name is found (current folder, then the WFDB path, as the CLI finds it), the rules of
// record file names, the built-in records and noises, the annotation mnemonics and the kinds of
// the library's refusals.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <rheo/describe.h>
#include <rheo/error.h>

#include <optional>
#include <string>
#include <vector>

#include "AnnotationCodes.h"
#include "Bindings.h"
#include "LeadMap.h"
#include "LeadSamples.h"
#include "Source.h"
#include "SourceFile.h"
#include "SourceLoader.h"

namespace py = pybind11;

namespace {

// A refusal copied out of the library, so that Python can ask for it after the export has
// returned. A fresh one, RHEO_ERROR_NONE with an empty text, stands for nothing kept.
struct KeptRefusal {
  int code = RHEO_ERROR_NONE;
  std::string text;
};
// One per thread, so it needs no lock: KeepRefusal also runs while the GIL is released, and
// another thread's export cannot replace what this thread is about to read.
thread_local KeptRefusal t_kept;

// Asks nameOf for index 0, 1, 2 and so on until it returns null, so a name's position in the list
// is its index in the library. nameOf must return null past its last name, or the loop does not
// end.
std::vector<std::string> Names(const char* (*nameOf)(int)) {
  std::vector<std::string> names;
  for (int index = 0; const char* name = nameOf(index); ++index) names.emplace_back(name);
  return names;
}

struct KindName {
  Source::Kind kind;
  const char* name;
};
// Read in both directions, by NameOf and KindOf. A kind without a row here would reach Python as
// '' from parse_source and could not be passed to record_file_problem.
constexpr KindName kKindNames[] = {
    {Source::Kind::Mit, "mit"},          {Source::Kind::Aha, "aha"},
    {Source::Kind::Cse, "cse"},          {Source::Kind::Native, "native"},
    {Source::Kind::Edf, "edf"},          {Source::Kind::Builtin, "builtin"},
    {Source::Kind::Sine, "sine"},        {Source::Kind::Triangle, "triangle"},
    {Source::Kind::Square, "square"},    {Source::Kind::Rect, "rect"},
    {Source::Kind::TriPulse, "tripulse"}, {Source::Kind::Cal, "cal"},
    {Source::Kind::AutoCal, "autocal"},  {Source::Kind::Fixed, "fixed"},
};

const char* NameOf(Source::Kind kind) {
  for (const KindName& entry : kKindNames)
    if (entry.kind == kind) return entry.name;
  return "";
}

// The match is exact and case-sensitive: "mit" gives Kind::Mit, while "MIT" or the '' that NameOf
// returns for an unlisted kind raises ValueError.
Source::Kind KindOf(const std::string& name) {
  for (const KindName& entry : kKindNames)
    if (name == entry.name) return entry.kind;
  throw py::value_error("no record kind '" + name + "'");
}

// A SOURCE as the CLI reads it, as a dict (kind and the fields of that kind); ValueError with
// the CLI's sentence when the text is none. The generators' values are already checked against
// the library's limits.
py::dict ParseSourceText(const std::string& text) {
  Source source;
  std::string error;
  if (!ParseSource(text, source, error)) throw py::value_error(error);
  // All eight keys are set whatever the kind is, so Python must look at kind first to know which
  // of the others mean something.
  py::dict parsed;
  parsed["kind"] = NameOf(source.kind);
  parsed["path"] = source.path;
  parsed["name"] = source.name;
  parsed["noise"] = source.noise;
  parsed["hz"] = source.hz;
  parsed["mv"] = source.mv;
  parsed["ms"] = source.ms;
  parsed["by_name"] = source.byName;
  return parsed;
}

// The kinds of RHEOErrorCode by their names in error.h, without the prefix.
py::dict ErrorCodes() {
  py::dict codes;
  // Kept by hand: a code added to error.h reaches Python by name only once it has a row here.
  const std::pair<const char*, RHEOErrorCode> kinds[] = {
      {"NONE", RHEO_ERROR_NONE},
      {"ARGUMENT", RHEO_ERROR_ARGUMENT},
      {"STATE", RHEO_ERROR_STATE},
      {"FILE_NOT_FOUND", RHEO_ERROR_FILE_NOT_FOUND},
      {"FILE_TYPE", RHEO_ERROR_FILE_TYPE},
      {"FILE_ACCESS", RHEO_ERROR_FILE_ACCESS},
      {"FILE_WRITE", RHEO_ERROR_FILE_WRITE},
      {"PATH_TOO_LONG", RHEO_ERROR_PATH_TOO_LONG},
      {"TOO_LARGE", RHEO_ERROR_TOO_LARGE},
      {"FORMAT", RHEO_ERROR_FORMAT},
      {"NO_RESULT", RHEO_ERROR_NO_RESULT},
      {"DEVICE_NOT_FOUND", RHEO_ERROR_DEVICE_NOT_FOUND},
      {"DEVICE_BUSY", RHEO_ERROR_DEVICE_BUSY},
      {"DEVICE_IDENTITY", RHEO_ERROR_DEVICE_IDENTITY},
      {"TIMED_OUT", RHEO_ERROR_TIMED_OUT},
      {"SIGNALS_MISSING", RHEO_ERROR_SIGNALS_MISSING},
      {"OTHER", RHEO_ERROR_OTHER},
  };
  // Plain ints, because the enum is not registered with pybind11, and so that they compare
  // directly with the code last_refusal returns.
  for (const auto& [name, code] : kinds) codes[name] = static_cast<int>(code);
  return codes;
}

}  // namespace

// Call it on the thread that made the export, straight after it and before another library call.
// Callers also use it after a success, so the pair alone does not prove a refusal; the export's
// own result does.
void KeepRefusal() {
  t_kept.code = static_cast<int>(RHEOGetLastErrorCode());
  t_kept.text = RHEOGetLastError();
}

// For calls whose failure has no reason to pass on, such as reading a header: without it
// last_refusal would still give the reason of an earlier export.
void ForgetRefusal() { t_kept = KeptRefusal{}; }

void RegisterNames(py::module_& module) {
  module.def("parse_source", &ParseSourceText, py::arg("text"),
             "A SOURCE as rheo reads it: a dict of kind, path, name, noise, hz, mv, ms and "
             "by_name; ValueError with rheo's sentence when it is none.");
  module.def("record_file_problem",
             [](const std::string& kind, const std::string& path) {
               // KindOf comes first, so an unknown kind raises ValueError instead of being
               // returned as a sentence about the path.
               return RecordFileNameProblem(KindOf(kind), path);
             },
             py::arg("kind"), py::arg("path"),
             "The sentence rheo gives for a file name the kind's loader does not take; '' when "
             "it takes it.");
  module.def("find_record", [](const std::string& name) -> std::optional<std::string> {
    std::string header;
    if (!FindRecord(name, header)) return std::nullopt;
    return header;
  }, "The header file of a record path or name, as rheo finds it; None when there is none.");
  module.def("record_not_found", &RecordNotFound, py::arg("name"), py::arg("header"),
             "The sentence rheo gives for a record it does not find.");
  module.def("lead_names",
             [] { return std::vector<std::string>(kLeadNames, kLeadNames + kLeadCount); },
             "The twelve leads in the order of every array of lead values.");
  module.def("output_names",
             [] {
               // Bounded by kOutputCount rather than by a null name, which is why Names is not
               // used here.
               std::vector<std::string> names;
               for (int lead = 0; lead < kOutputCount; ++lead) names.emplace_back(OutputName(lead));
               return names;
             },
             "The simulator's eight outputs, in the order of ECG_Lead.");
  module.def("builtin_records", [] { return Names(RHEOGetBuiltinRecordName); },
             "The built-in records' names, in the order of CTSCSE_Database.");
  module.def("annotation_symbol", &AnnotationMnemonic, py::arg("code"),
             "The mnemonic of an annotation code ('N', 'V', ...), '[code]' for one without.");
  module.attr("ERROR_CODES") = ErrorCodes();
  // Reads the calling thread's copy, so Python must ask on the thread that made the call, before
  // its next call that keeps or forgets a refusal.
  module.def("last_refusal",
             [] { return py::make_tuple(t_kept.code, t_kept.text); },
             "(RHEOGetLastErrorCode, RHEOGetLastError) of this thread's last export the module "
             "kept them of: the kind (ERROR_CODES) and the reason of a refusal.");
  module.def("find_builtin",
             [](const std::string& name, const std::string& noise) {
               int record = -1, noiseValue = CTSCSE_Noise_None;
               std::string error;
               // Both values are reset together, so a known record with an unknown noise gives
               // (-1, -1, sentence) and never a half-filled pair.
               if (!FindBuiltin(name, noise, record, noiseValue, error)) record = noiseValue = -1;
               return py::make_tuple(record, noiseValue, error);
             },
             py::arg("name"), py::arg("noise"),
             "The CTSCSE_Database and CTSCSE_Noise values of a built-in record and noise ('': "
             "none) as rheo finds them: (record, noise, '') or (-1, -1, rheo's sentence).");
  module.def("builtin_noises", [] { return Names(RHEOGetBuiltinNoiseName); },
             "The built-in noises' names, in the order of CTSCSE_Noise, without the prefix.");
}
