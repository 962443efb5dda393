// The loaders and generators, and the preview of what is loaded. Every loader replaces the one
// waveform the library holds; the header it returns is turned into a dict and released at once.
#include <pybind11/numpy.h>
#include <rheo/error.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <cstring>
#include <string>
#include <vector>

#include "Bindings.h"
#include "SourceLoader.h"

namespace py = pybind11;

namespace {

constexpr int kLeadValues = 12;

// Owns a header the library returned.
struct HeaderHolder {
  explicit HeaderHolder(ECG_HEADER* h) : header(h) {}
  ~HeaderHolder() { RHEOFreeECGHeader(header); }
  HeaderHolder(const HeaderHolder&) = delete;
  HeaderHolder& operator=(const HeaderHolder&) = delete;
  ECG_HEADER* header;
};

// The header is packed: its fields are copied out before pybind11 takes a reference to them.
py::object Describe(const ECG_HEADER* header) {
  if (header == nullptr) return py::none();
  py::list leads;
  for (long i = 0; i < header->NumberOfSignals; ++i)
    leads.append(py::make_tuple(
        Latin1(header->Leads[i].Label, sizeof header->Leads[i].Label),
        static_cast<int>(header->Leads[i].Mapping)));
  py::dict info;
  info["name"] = Latin1(header->RecordName, sizeof header->RecordName);
  info["rate"] = static_cast<long>(header->SamplingFrequency);
  info["samples"] = static_cast<long>(header->NumberOfSamples);
  info["leads"] = leads;
  return info;
}

template <typename Loader>
py::object LoadOneStep(Loader loader) {
  ECG_HEADER* header;
  {
    py::gil_scoped_release release;
    header = loader();
    KeepRefusal();
  }
  HeaderHolder holder(header);
  return Describe(header);
}

// The WFDB load of the tools, its two steps (the header and lead mapping, then the samples):
// (header dict or None, samples read, notice of signals not read, rheo's sentence when refused).
py::tuple LoadMit(const std::string& path) {
  ECG_HEADER* header = nullptr;
  std::string error, notice;
  bool samples = false;
  {
    py::gil_scoped_release release;
    if (LoadMitHeader(path, header, error, notice)) samples = LoadMitSamples(path, *header, error);
    KeepRefusal();
  }
  HeaderHolder holder(header);
  return py::make_tuple(Describe(header), samples, notice, error);
}

// The tools' load of a built-in record: (header dict or None, rheo's sentence when refused).
py::tuple LoadBuiltin(int record, int noise, const std::string& name) {
  ECG_HEADER* header = nullptr;
  std::string error;
  {
    py::gil_scoped_release release;
    LoadBuiltinRecord(record, noise, name, header, error);
    KeepRefusal();
  }
  HeaderHolder holder(header);
  return py::make_tuple(Describe(header), error);
}

// The EDF load of the tools (tools/common), which converts in a private temporary folder rather
// than the loader's own folder of the working directory: (header dict or None, loaded, the
// tools' sentence when not). The GIL stays held while the working directory is changed, so no
// other Python thread opens a relative path meanwhile.
py::tuple LoadEdf(const std::string& path) {
  ECG_HEADER* header = nullptr;
  std::string error;
  bool asked = false;
  const bool loaded = LoadEdfRecord(path, header, error, &asked);
  if (asked) KeepRefusal();
  else ForgetRefusal();
  HeaderHolder holder(header);
  return py::make_tuple(Describe(header), loaded, error);
}

// Where the preview callback, on the calling thread with the library lock held, writes its rows:
// straight into the caller's array, so that a long preview costs its result and nothing more.
struct PreviewTarget {
  double* rows = nullptr;
  py::ssize_t capacity = 0, filled = 0;
};
thread_local PreviewTarget* t_preview = nullptr;

void OnPreview(double, double* values, bool last) {
  PreviewTarget* target = t_preview;
  if (last || target == nullptr || target->filled >= target->capacity) return;
  std::memcpy(target->rows + target->filled * kLeadValues, values, kLeadValues * sizeof(double));
  ++target->filled;
}

// Fills the rows of out (C-contiguous, 12 columns) from second start, seconds at most
// RHEO_PREVIEW_MAX_SECONDS; the rows written, or None when refused.
py::object PreviewInto(py::array_t<double, py::array::c_style> out, int start, int seconds) {
  if (out.ndim() != 2 || out.shape(1) != kLeadValues)
    throw py::value_error("preview_into needs an array of 12 columns");
  PreviewTarget target{out.mutable_data(), out.shape(0), 0};
  bool ok;
  {
    py::gil_scoped_release release;
    t_preview = &target;
    ok = RHEOGetWaveformSignal(start, seconds, OnPreview);
    t_preview = nullptr;
  }
  if (!ok) return py::none();
  return py::int_(target.filled);
}

template <typename Call>
bool Released(Call call) {
  py::gil_scoped_release release;
  const bool done = call();
  KeepRefusal();
  return done;
}

}  // namespace

void RegisterLoaders(py::module_& module) {
  // The library's limits, stated once in rheo.h.
  module.attr("FREQUENCY_MIN_HZ") = RHEO_FREQUENCY_MIN_HZ;
  module.attr("FREQUENCY_MAX_HZ") = RHEO_FREQUENCY_MAX_HZ;
  module.attr("AMPLITUDE_MAX_MV") = RHEO_AMPLITUDE_MAX_MV;
  module.attr("PULSE_WIDTH_MIN_MS") = RHEO_PULSE_WIDTH_MIN_MS;
  module.attr("PREVIEW_MAX_SECONDS") = RHEO_PREVIEW_MAX_SECONDS;
  // The waveform types of rheo.h by their names there: WaveformType (the argument check's) and
  // WAVEFORM_TYPE (RHEOLoadWaveform's).
#define RHEO_TYPE(name) module.attr(#name) = static_cast<int>(name)
  RHEO_TYPE(WT_SINE);
  RHEO_TYPE(WT_TRIANGLE);
  RHEO_TYPE(WT_SQUARE);
  RHEO_TYPE(WT_CALIBRATION);
  RHEO_TYPE(WT_RECTANGLE_PULSE);
  RHEO_TYPE(WT_TRIANGLE_PULSE);
  RHEO_TYPE(WAVEFORM_SINE);
  RHEO_TYPE(WAVEFORM_TRIANGLE);
  RHEO_TYPE(WAVEFORM_SQUARE);
#undef RHEO_TYPE
  module.def("last_error", [] { return std::string(RHEOGetLastError()); },
             "RHEOGetLastError: why this thread's last library call refused ('' when none did).");
  module.def(
      "check_arguments",
      [](int type, int ms, double hz, double mv) {
        return CheckWaveformArguments(static_cast<WaveformType>(type), ms, hz, mv)
                   ? std::string()
                   : std::string(RHEOGetLastError());
      },
      py::arg("type"), py::arg("ms"), py::arg("hz"), py::arg("mv"),
      "CheckWaveformArguments: '' when a generator plays exactly these, else the limit broken.");
  module.def("load_mit", &LoadMit, py::arg("path"),
             "The tools' WFDB load (RHEOLoadMITHeader + RHEOStreamMITDatabase): (header dict or "
             "None, samples read, notice of signals not read, the sentence when refused).");
  module.def("load_edf", &LoadEdf, py::arg("path"),
             "The tools' EDF load (8 leads, converted in a private folder, samples streamed): "
             "(header dict or None, loaded, the sentence when not).");
  module.def(
      "load_aha",
      [](const std::string& path) { return LoadOneStep([&] { return RHEOLoadDatabaseAHA(path.c_str()); }); },
      py::arg("path"));
  module.def(
      "load_cse",
      [](const std::string& path) { return LoadOneStep([&] { return RHEOLoadDatabaseCSE(path.c_str()); }); },
      py::arg("path"));
  module.def(
      "load_native",
      [](const std::string& path) {
        return LoadOneStep([&] { return RHEOLoadDatabaseTarnwell(path.c_str()); });
      },
      py::arg("path"));
  module.def("load_builtin", &LoadBuiltin, py::arg("record"), py::arg("noise"), py::arg("name"),
             "The tools' load of a built-in record (find_builtin's values; name for the "
             "sentence): (header dict or None, the sentence when refused).");
  module.def(
      "load_waveform",
      [](int type, double hz, double mv) {
        return Released([&] { return RHEOLoadWaveform(static_cast<WAVEFORM_TYPE>(type), hz, mv); });
      },
      py::arg("type"), py::arg("hz"), py::arg("mv"), "RHEOLoadWaveform of a WAVEFORM_TYPE (WAVEFORM_SINE, ...).");
  module.def(
      "load_rectangle_pulse",
      [](int ms, double hz, double mv) {
        return Released([&] { return RHEOLoadWaveformRectanglePulse(ms, hz, mv); });
      },
      py::arg("ms"), py::arg("hz"), py::arg("mv"));
  module.def(
      "load_triangle_pulse",
      [](int ms, double hz, double mv) {
        return Released([&] { return RHEOLoadWaveformTrianglePulse(ms, hz, mv); });
      },
      py::arg("ms"), py::arg("hz"), py::arg("mv"));
  module.def(
      "load_calibration",
      [](double hz, double mv) { return Released([&] { return RHEOLoadWaveformCalibrationMode(hz, mv); }); },
      py::arg("hz"), py::arg("mv"));
  module.def("load_auto_calibration",
             [] { return Released([] { return RHEOLoadWaveformAutoCalibrationMode(); }); });
  module.def(
      "load_fixed",
      [](double mv) { return Released([&] { return LoadWaveformFixedVoltage(mv); }); },
      py::arg("mv"));
  module.def("preview_into", &PreviewInto, py::arg("out"), py::arg("start"), py::arg("seconds"),
             "RHEOGetWaveformSignal into the rows of out (n, 12): rows written, or None when "
             "refused (last_error says why).");
}
