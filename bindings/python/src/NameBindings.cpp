// The names the tools share, said once in tools/common and the library: where a record name is
// found (current folder, then the WFDB path, as the CLI finds it) and the built-in records and
// noises.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <rheo/describe.h>

#include <optional>
#include <string>
#include <vector>

#include "Bindings.h"
#include "LeadSamples.h"
#include "Source.h"
#include "SourceFile.h"

namespace py = pybind11;

namespace {

std::vector<std::string> Names(const char* (*nameOf)(int)) {
  std::vector<std::string> names;
  for (int index = 0; const char* name = nameOf(index); ++index) names.emplace_back(name);
  return names;
}

// The record kinds of a SOURCE without a prefix, as the CLI reads it: (kind, path, by name).
py::tuple ParseBareSource(const std::string& text) {
  Source source;
  std::string error;
  if (!ParseSource(text, source, error) || !source.IsRecord() ||
      source.kind == Source::Kind::Builtin)
    throw py::value_error(error.empty() ? "source '" + text + "' names no record file" : error);
  const char* kind = source.kind == Source::Kind::Mit   ? "mit"
                     : source.kind == Source::Kind::Edf ? "edf"
                     : source.kind == Source::Kind::Cse ? "cse"
                     : source.kind == Source::Kind::Aha ? "aha"
                                                        : "native";
  return py::make_tuple(kind, source.path, source.byName);
}

}  // namespace

void RegisterNames(py::module_& module) {
  module.def("parse_bare_source", &ParseBareSource,
             "A SOURCE without a prefix as rheo reads it: (kind, path, by_name); ValueError with "
             "rheo's sentence when it is none.");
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
  module.def("builtin_records", [] { return Names(RHEOGetBuiltinRecordName); },
             "The built-in records' names, in the order of CTSCSE_Database.");
  module.def("builtin_noises", [] { return Names(RHEOGetBuiltinNoiseName); },
             "The built-in noises' names, in the order of CTSCSE_Noise, without the prefix.");
}
