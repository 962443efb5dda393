// The record library: headers, samples, annotations, and the record tools. Annotation decoding
// and the noise stress test settings are process-wide in the library, so every call that uses
// them runs under one mutex (taken with the GIL released).
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <rheo/error.h>
#include <rheo/wfdb.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Bindings.h"

namespace py = pybind11;

namespace {

constexpr int kFramesPerRead = 4096;

std::mutex g_processWideMutex;

std::vector<char> Writable(const std::string& text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  return copy;
}

struct Header {
  explicit Header(const std::string& path) {
    std::vector<char> copy = Writable(path);
    header = WFDBReadHeader(copy.data());
  }
  ~Header() { WFDBFreeHeader(header); }
  Header(const Header&) = delete;
  Header& operator=(const Header&) = delete;
  WFDB_HEADER* header;
};

// The records are packed: every field is copied out before pybind11 takes a reference to it.
py::dict Describe(const WFDB_HEADER& header) {
  py::list signals;
  for (long i = 0; i < header.NumberOfSignals; ++i) {
    const WFDB_SIGNAL& s = header.Signal[i];
    py::dict signal;
    signal["file_name"] = Latin1(s.FileName, sizeof s.FileName);
    signal["format"] = static_cast<int>(s.Format);
    signal["samples_per_frame"] = static_cast<int>(s.SamplesPerFrame);
    signal["skew"] = static_cast<int>(s.Skew);
    signal["byte_offset"] = static_cast<int>(s.ByteOffset);
    signal["gain"] = static_cast<double>(s.ADCGain);
    signal["baseline"] = static_cast<int>(s.ADCBaseLine);
    signal["unit_initial"] = Latin1(&s.ADCUnit, 1);
    signal["resolution"] = static_cast<int>(s.ADCResolution);
    signal["zero"] = static_cast<int>(s.ADCZero);
    signal["initial_value"] = static_cast<int>(s.InitialValue);
    signal["checksum"] = static_cast<int>(s.Checksum);
    signal["block_size"] = static_cast<int>(s.BlockSize);
    signal["description"] = Latin1(s.Description, sizeof s.Description);
    signals.append(signal);
  }
  py::dict info;
  info["name"] = Latin1(header.RecordName, sizeof header.RecordName);
  info["rate"] = static_cast<long>(header.SamplingFrequency);
  info["frames"] = static_cast<long>(header.NumberOfSamplesPerSignal);
  info["base_time"] = Latin1(header.BaseTime, sizeof header.BaseTime);
  info["base_date"] = Latin1(header.BaseDate, sizeof header.BaseDate);
  info["signals"] = signals;
  return info;
}

py::object ReadHeader(const std::string& path) {
  Header parsed(path);
  if (parsed.header == nullptr) return py::none();
  return Describe(*parsed.header);
}

// (header dict, samples, notice) with the samples (frames, signals) in physical units, or as ADC
// values the way the library computes them (physical * gain + baseline, rounded); samples is None
// when no signal file can be opened. The header gives the signals read: those of a signal file
// that cannot be opened are left out, and notice names them ("" when none is). None when the
// header cannot be parsed.
py::object ReadSamples(const std::string& path, const std::string& directory, bool physical) {
  Header parsed(path);
  if (parsed.header == nullptr) return py::none();
  WFDB_HEADER& header = *parsed.header;
  std::vector<double> samples;
  std::string notice;
  bool opened;
  {
    py::gil_scoped_release release;
    opened = header.NumberOfSignals > 0 && WFDBLoadSignal(directory.c_str(), &header);
    if (opened) notice = RHEOGetLastError();
  }
  const py::dict info = Describe(header);
  const long signals = header.NumberOfSignals;
  {
    py::gil_scoped_release release;
    if (opened) {
      std::vector<double> chunk(static_cast<size_t>(kFramesPerRead) * signals);
      for (;;) {
        const int frames = WFDBNextSample(&header, chunk.data(), kFramesPerRead);
        if (frames <= 0) break;
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + frames * signals);
        if (frames < kFramesPerRead) break;
      }
    }
  }
  if (!opened) return py::make_tuple(info, py::none(), notice);
  const auto rows = static_cast<py::ssize_t>(samples.size() / signals);
  if (physical) {
    py::array_t<double> array({rows, static_cast<py::ssize_t>(signals)});
    if (!samples.empty()) std::memcpy(array.mutable_data(), samples.data(), samples.size() * sizeof(double));
    return py::make_tuple(info, array, notice);
  }
  py::array_t<int32_t> array({rows, static_cast<py::ssize_t>(signals)});
  int32_t* out = array.mutable_data();
  for (size_t i = 0; i < samples.size(); ++i) {
    const WFDB_SIGNAL& s = header.Signal[i % signals];
    // A sample the record marks as missing keeps the format's code.
    out[i] = std::isnan(samples[i]) ? (s.Format == 212 ? -2048 : -32768)
                                    : static_cast<int32_t>(std::lrint(samples[i] * s.ADCGain + s.ADCBaseLine));
  }
  return py::make_tuple(info, array, notice);
}

// Annotations as (time, type, subtype, channel, number, aux) tuples; None when the header or the
// annotation file cannot be opened.
py::object ReadAnnotations(const std::string& headerPath, const std::string& annotationPath) {
  Header parsed(headerPath);
  if (parsed.header == nullptr) return py::none();
  std::vector<WFDB_ANNOTATION> annotations;
  bool opened;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(g_processWideMutex);
    opened = WFDBLoadAnnotation(annotationPath.c_str(), parsed.header);
    WFDB_ANNOTATION annotation;
    while (opened && WFDBNextAnnotation(parsed.header, &annotation)) annotations.push_back(annotation);
  }
  if (!opened) return py::none();
  py::list list;
  for (const WFDB_ANNOTATION& a : annotations)
    list.append(py::make_tuple(static_cast<unsigned>(a.Time), static_cast<int>(a.Type),
                               static_cast<int>(a.SubType), static_cast<int>(a.Channel),
                               static_cast<int>(a.Number),
                               Latin1(a.AuxText, sizeof a.AuxText)));
  return list;
}

py::object SignalAmplitude(const std::string& path) {
  std::vector<char> copy = Writable(path);
  int count = 0;
  double* amplitudes;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(g_processWideMutex);
    amplitudes = WFDBSignalAmplitudeEx(copy.data(), &count);
  }
  if (amplitudes == nullptr) return py::none();
  py::array_t<double> array(std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
  if (count > 0) std::memcpy(array.mutable_data(), amplitudes, count * sizeof(double));
  WFDBMemFree(amplitudes);
  return array;
}

bool NoiseTest(const std::string& signal, const std::string& noise, const std::string& output,
               int snr) {
  std::vector<char> s = Writable(signal), n = Writable(noise), o = Writable(output);
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(g_processWideMutex);
  return WFDBNoiseTest(s.data(), n.data(), o.data(), snr);
}

template <bool (*Convert)(const char*, const char*)>
bool Converted(const std::string& path, const std::string& destination) {
  py::gil_scoped_release release;
  return Convert(path.c_str(), destination.c_str());
}

}  // namespace

void RegisterRecords(py::module_& module) {
  module.def("read_header", &ReadHeader, py::arg("path"), "WFDBReadHeader as a dict, or None.");
  module.def("read_samples", &ReadSamples, py::arg("path"), py::arg("directory"),
             py::arg("physical"), "(header dict, samples array or None), or None.");
  module.def("read_annotations", &ReadAnnotations, py::arg("header_path"),
             py::arg("annotation_path"), "List of annotation tuples, or None.");
  module.def("signal_amplitude", &SignalAmplitude, py::arg("path"),
             "WFDBSignalAmplitudeEx: amplitudes in ADC units, or None.");
  module.def("noise_test", &NoiseTest, py::arg("signal"), py::arg("noise"), py::arg("output"),
             py::arg("snr"), "WFDBNoiseTest.");
  module.def("convert_edf", &Converted<WFDBConvertEDF>, py::arg("path"), py::arg("destination"));
  module.def("convert_aha", &Converted<WFDBConvertAHA>, py::arg("path"), py::arg("destination"));
}
