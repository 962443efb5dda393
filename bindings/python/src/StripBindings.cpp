// Strips and the library's description of the loaded waveform, for the package's Record.strip,
// rheo.strip and the notebook pictures: the tools' own drawing code (tools/common), not a copy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <rheo/describe.h>

#include <optional>
#include <string>
#include <vector>

#include "Bindings.h"
#include "LeadCoverage.h"
#include "LeadStrip.h"
#include "OutputRange.h"
#include "StripLayout.h"
#ifdef RHEO_LINK_PDF_CANVAS
#include "PdfCanvas.h"
#endif

namespace py = pybind11;

namespace {

// values: (samples, 12) mV in the order of LEADS; signal: per lead, whether a signal stands
// behind it (None: every lead); loaded: the leads are those of the loaded waveform, and what
// stands behind each is the library's description of it (limb leads derived from II alone say
// so). Returns the SVG text or the PDF bytes; raises ValueError with
// the drawing code's own sentence.
py::object RenderStrip(const py::array_t<double, py::array::c_style | py::array::forcecast>& values,
                       double rate, double start, double seconds, const std::string& format,
                       const std::string& layout, double speed, double gain,
                       const std::string& title, const std::string& device,
                       const std::optional<std::vector<bool>>& signal, bool loaded) {
  if (values.ndim() != 2 || values.shape(1) != kLeadCount)
    throw py::value_error("values must be an array of (samples, 12) lead values in mV");
  if (!(rate > 0)) throw py::value_error("rate must be a positive number of samples per second");
  Strip strip;
  if (!ReadStripLayout(layout, strip.options.layout))
    throw py::value_error("layout expects '12x1', '6x2' or '3x4', not '" + layout + "'");
  if (!IsStripSpeed(speed)) throw py::value_error("speed expects 25 or 50 (mm/s)");
  if (!IsStripGain(gain)) throw py::value_error("gain expects 5, 10 or 20 (mm/mV)");
  strip.options.speed = speed;
  strip.options.gain = gain;
  if (const std::string problem = StripOptionsProblem(strip.options); !problem.empty())
    throw py::value_error(problem);
  if (loaded) {
    RHEO_WAVEFORM_DESCRIPTION description{};
    RHEODescribeWaveform(&description);
    strip.coverage = CoverageOf(description);
  } else if (signal) {
    if (signal->size() != kLeadCount) throw py::value_error("signal must name 12 leads");
    for (int lead = 0; lead < kLeadCount; ++lead) strip.coverage.signal[lead] = (*signal)[lead];
  }
  LeadSamples samples(static_cast<size_t>(values.shape(0)));
  const auto view = values.unchecked<2>();
  for (py::ssize_t n = 0; n < values.shape(0); ++n) {
    samples[n].time = start + static_cast<double>(n) / rate;
    for (int lead = 0; lead < kLeadCount; ++lead) samples[n].mv[lead] = view(n, lead);
  }
  strip.samples = &samples;
  strip.start = start;
  strip.seconds = seconds > 0 ? seconds : static_cast<double>(samples.size()) / rate;
  strip.title = title;
  strip.device = device;
  if (format != "svg" && format != "pdf")
    throw py::value_error("format expects 'svg' or 'pdf', not '" + format + "'");
  std::string output, error;
  bool drawn;
  {
    py::gil_scoped_release release;
    drawn = format == "svg" ? RenderStripSvg(strip, output, error)
                            : RenderStripPdf(strip, output, error);
  }
  if (!drawn) throw py::value_error(error);
  if (format == "svg") return py::str(output);
  return py::bytes(output);
}

const char* KindName(RHEOLeadKind kind) {
  switch (kind) {
    case RHEO_LEAD_DRIVEN: return "driven";
    case RHEO_LEAD_DERIVED: return "derived";
    case RHEO_LEAD_ABSENT: break;
  }
  return "absent";
}

// The loaded waveform as the library describes it; leads in the order of LEADS.
py::dict Describe() {
  RHEO_WAVEFORM_DESCRIPTION d{};
  {
    py::gil_scoped_release release;
    RHEODescribeWaveform(&d);
  }
  py::list leads;
  for (const RHEO_LEAD_DESCRIPTION& lead : d.leads) {
    py::dict entry;
    entry["kind"] = KindName(lead.kind);
    entry["signal"] = lead.signal >= 0 ? py::object(py::int_(lead.signal)) : py::none();
    entry["reported"] = lead.reported;
    leads.append(entry);
  }
  py::dict result;
  result["type"] = d.type;
  result["rate"] = d.sampleRate;
  result["device_rate"] = d.deviceRate;
  result["samples"] = d.endless ? py::object(py::none()) : py::object(py::int_(d.samples));
  result["signals"] = d.signals;
  result["leads"] = leads;
  result["dac_bits"] = d.stage.dacBits;
  return result;
}

// The samples of values (samples, 12 mV) that leave the output range of the loaded waveform's
// output stage: (samples, per output channel, the sentence rheo prints; '' when none do).
py::tuple Clipping(const py::array_t<double, py::array::c_style | py::array::forcecast>& values) {
  if (values.ndim() != 2 || values.shape(1) != kLeadCount)
    throw py::value_error("values must be an array of (samples, 12) lead values in mV");
  RHEO_WAVEFORM_DESCRIPTION description{};
  RHEODescribeWaveform(&description);
  OutputClipping clipping(description.stage);
  const auto view = values.unchecked<2>();
  for (py::ssize_t n = 0; n < values.shape(0); ++n) {
    std::array<double, kLeadCount> mv{};
    for (int lead = 0; lead < kLeadCount; ++lead) mv[lead] = view(n, lead);
    clipping.Add(mv);
  }
  std::vector<unsigned long long> perOutput;
  for (int output = 0; output < kOutputCount; ++output) perOutput.push_back(clipping.OnOutput(output));
  return py::make_tuple(clipping.Samples(), perOutput, clipping.Sentence(true));
}

}  // namespace

void RegisterStrips(py::module_& module) {
#ifdef RHEO_LINK_PDF_CANVAS
  UseLinkedPdfDrawing(&PdfCanvas::Open);
#endif
  module.def("render_strip", &RenderStrip, py::arg("values"), py::arg("rate"), py::arg("start"),
             py::arg("seconds"), py::arg("format"), py::arg("layout"), py::arg("speed"),
             py::arg("gain"), py::arg("title"), py::arg("device"), py::arg("signal"),
             py::arg("loaded"),
             "A clinical strip of lead values: SVG text or PDF bytes.");
  module.def("default_layout", [](double seconds) {
    return std::string(StripLayoutName(DefaultStripLayout(seconds)));
  }, "The layout a strip of that many seconds gets when none is asked for.");
  module.def("pdf_unavailable", &PdfUnavailable,
             "Empty when PDF strips can be drawn, else the sentence that says why not.");
  module.def("clipping", &Clipping, py::arg("values"),
             "(samples, per output, sentence) of values beyond the loaded waveform's output range.");
  module.def("describe", &Describe, "What the loaded waveform drives, derives and reports.");
}
