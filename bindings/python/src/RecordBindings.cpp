// The record library: headers, samples, annotations, and the record tools. Annotation decoding
// and the noise stress test settings are process-wide in the library, so every call that uses
// them runs under one mutex (taken with the GIL released).
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <rheo/error.h>
#include <rheo/wfdb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "AnnotationTimes.h"
#include "BeatComparison.h"
#include "BeatStatistics.h"
#include "Bindings.h"
#include "LineTables.h"

namespace py = pybind11;

namespace {

// Frames, not values, asked for per WFDBNextSample call; with 2 signals one full read is 8192
// doubles.
constexpr int kFramesPerRead = 4096;

std::mutex g_processWideMutex;

// Gives the library functions that take a non-const char* a buffer of their own. "abc" becomes 4
// bytes, and an empty string still gives one terminator, so data() always points to a valid C
// string. The vector must outlive the call that uses it.
std::vector<char> Writable(const std::string& text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  return copy;
}

struct Header {
  explicit Header(const std::string& path) {
    std::vector<char> copy = Writable(path);
    header = WFDBReadHeader(copy.data());
    ForgetRefusal();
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
// header cannot be parsed. most: the frames to read at most from the start, -1 for all.
py::object ReadSamples(const std::string& path, const std::string& directory, bool physical,
                       long most) {
  Header parsed(path);
  if (parsed.header == nullptr) return py::none();
  WFDB_HEADER& header = *parsed.header;
  std::vector<double> samples;
  std::string notice;
  bool opened;
  {
    py::gil_scoped_release release;
    opened = header.NumberOfSignals > 0 && WFDBLoadSignal(directory.c_str(), &header);
    if (header.NumberOfSignals > 0) KeepRefusal();
    if (opened) notice = RHEOGetLastError();
  }
  const py::dict info = Describe(header);
  const long signals = header.NumberOfSignals;
  {
    py::gil_scoped_release release;
    if (opened) {
      std::vector<double> chunk(static_cast<size_t>(kFramesPerRead) * signals);
      for (long read = 0; most < 0 || read < most;) {
        const int ask = most < 0 ? kFramesPerRead
                                 : static_cast<int>(std::min<long>(kFramesPerRead, most - read));
        const int frames = WFDBNextSample(&header, chunk.data(), ask);
        if (frames <= 0) break;
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + frames * signals);
        read += frames;
        if (frames < ask) break;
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
    ForgetRefusal();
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
    KeepRefusal();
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
  const bool done = WFDBNoiseTest(s.data(), n.data(), o.data(), snr);
  KeepRefusal();
  return done;
}

template <bool (*Convert)(const char*, const char*)>
bool Converted(const std::string& path, const std::string& destination) {
  py::gil_scoped_release release;
  const bool done = Convert(path.c_str(), destination.c_str());
  KeepRefusal();
  return done;
}

// The annotations of one file with times in the record's samples; empty when it cannot be read.
std::vector<BeatMark> ReadMarks(WFDB_HEADER* header, const std::string& path, bool& opened) {
  std::vector<WFDB_ANNOTATION> annotations;
  opened = WFDBLoadAnnotation(path.c_str(), header);
  for (WFDB_ANNOTATION a{}; opened && WFDBNextAnnotation(header, &a);) annotations.push_back(a);
  ApplyTimeResolution(annotations, header->SamplingFrequency);
  std::vector<BeatMark> marks;
  for (const WFDB_ANNOTATION& a : annotations) marks.push_back({static_cast<long>(a.Time), a.Type, a.SubType});
  return marks;
}

// The beat-by-beat comparison of two annotation files of a record, as `rheo bxb` makes it, as a
// dict; None when the header or a file cannot be read. start, end (0: where either file ends;
// negative: the record's end) and window in samples.
py::object CompareAnnotationFiles(const std::string& headerPath,
                                  const std::string& referencePath, const std::string& testPath,
                                  long start, long end, long window, bool sveb,
                                  const std::string& record) {
  Header parsed(headerPath);
  if (parsed.header == nullptr) return py::none();
  std::vector<BeatMark> reference, test;
  bool refOpened = false, testOpened = false;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(g_processWideMutex);
    reference = ReadMarks(parsed.header, referencePath, refOpened);
    test = ReadMarks(parsed.header, testPath, testOpened);
  }
  if (!refOpened || !testOpened) return py::none();
  BeatComparisonSettings settings;
  settings.rate = parsed.header->SamplingFrequency;
  settings.start = start;
  settings.window = window;
  settings.end = end >= 0 ? end : parsed.header->NumberOfSamplesPerSignal;
  const BeatComparisonResult result = CompareBeats(reference, test, settings);
  const BeatStatistics s = ComputeBeatStatistics(result, sveb, settings.rate);
  py::list counts;
  for (const auto& row : s.counts) {
    py::list values;
    for (long value : row) values.append(value);
    counts.append(values);
  }
  py::dict ratios;
  auto ratio = [&](const char* name, const Ratio& r) {
    ratios[name] = py::make_tuple(r.numerator, r.denominator);
  };
  ratio("qrs_sensitivity", s.qrsSensitivity);
  ratio("qrs_positive_predictivity", s.qrsPredictivity);
  ratio("veb_sensitivity", s.vebSensitivity);
  ratio("veb_positive_predictivity", s.vebPredictivity);
  ratio("veb_false_positive_rate", s.vebFalsePositive);
  ratio("sveb_sensitivity", s.svebSensitivity);
  ratio("sveb_positive_predictivity", s.svebPredictivity);
  ratio("beats_missed_in_shutdown", s.missedInShutdown[kClassQ]);
  bool hasBeat = false;
  for (const BeatMark& mark : test) hasBeat = hasBeat || AamiClass(mark.code) >= 0;
  py::dict out;
  out["counts"] = counts;
  out["ratios"] = ratios;
  out["rms_rr_error_ms"] = s.rrErrorMs >= 0 ? py::object(py::float_(s.rrErrorMs)) : py::none();
  out["shutdown_seconds"] = s.shutdownSeconds;
  out["test_has_beats"] = hasBeat;
  // Copied first: the header's fields are packed, and a reference to one would be misaligned.
  const long length = parsed.header->NumberOfSamplesPerSignal;
  out["length"] = length;
  auto ending = [](const std::string& path) { return path.substr(path.rfind('.') + 1); };
  const ReportNames names{record, ending(referencePath), ending(testPath)};
  out["report"] = StandardReport(s, names);
  out["line"] = LineReport(s, record, false);
  out["shutdown_line"] = LineReportShutdown(s, record, false);
  out["line_heading"] = std::string(LineTableHeading(sveb ? LineTable::BeatsSveb : LineTable::Beats));
  out["shutdown_heading"] =
      std::string(LineTableHeading(sveb ? LineTable::ShutdownSveb : LineTable::Shutdown));
  return out;
}

// The aggregate of a line table's text: (True, report) or (False, the reason).
py::tuple AggregateTable(const std::string& text) {
  std::string report, error;
  const bool ok = AggregateLineTable(text, report, error);
  return py::make_tuple(ok, ok ? report : error);
}

// WFDBWriteAnnotations of (sample, code) pairs: (True, "") or (False, the library's reason).
py::tuple WriteAnnotations(const std::string& path, const std::vector<long>& samples,
                           const std::vector<int>& codes) {
  std::vector<WFDB_ANNOTATION> annotations;
  for (size_t i = 0; i < samples.size() && i < codes.size(); ++i) {
    WFDB_ANNOTATION a{};
    if (samples[i] < 0 || codes[i] < 0 || codes[i] > 255)
      return py::make_tuple(false, "annotation " + std::to_string(i + 1) +
                                       " has a negative sample or a code out of range");
    a.Time = static_cast<unsigned>(samples[i]);
    a.Type = static_cast<unsigned char>(codes[i]);
    annotations.push_back(a);
  }
  const bool ok = WFDBWriteAnnotations(path.c_str(), annotations.data(),
                                       static_cast<int>(annotations.size()));
  return py::make_tuple(ok, ok ? std::string() : std::string(RHEOGetLastError()));
}

}  // namespace

void RegisterRecords(py::module_& module) {
  module.def("compare_beats", &CompareAnnotationFiles, py::arg("header_path"),
             py::arg("reference_path"), py::arg("test_path"), py::arg("start"), py::arg("end"), py::arg("window"),
             py::arg("sveb"), py::arg("record"), "Beat-by-beat comparison as a dict, or None.");
  module.def("aggregate_line_table", &AggregateTable, py::arg("text"),
             "(True, sumstats report) or (False, reason).");
  module.def("write_annotations", &WriteAnnotations, py::arg("path"), py::arg("samples"),
             py::arg("codes"), "WFDBWriteAnnotations: (True, '') or (False, reason).");
  module.def("read_header", &ReadHeader, py::arg("path"), "WFDBReadHeader as a dict, or None.");
  module.def("read_samples", &ReadSamples, py::arg("path"), py::arg("directory"),
             py::arg("physical"), py::arg("most") = -1,
             "(header dict, samples array or None, notice), or None; most: frames at most.");
  module.def("read_annotations", &ReadAnnotations, py::arg("header_path"),
             py::arg("annotation_path"), "List of annotation tuples, or None.");
  module.def("signal_amplitude", &SignalAmplitude, py::arg("path"),
             "WFDBSignalAmplitudeEx: amplitudes in ADC units, or None.");
  module.def("noise_test", &NoiseTest, py::arg("signal"), py::arg("noise"), py::arg("output"),
             py::arg("snr"), "WFDBNoiseTest.");
  module.def("convert_edf", &Converted<WFDBConvertEDF>, py::arg("path"), py::arg("destination"));
  module.def("convert_aha", &Converted<WFDBConvertAHA>, py::arg("path"), py::arg("destination"));
}
