// Loading a SOURCE through the library's exports.
#include "SourceLoader.h"

#include <rheo/describe.h>
#include <rheo/error.h>
#include <rheo/extra.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "LeadMap.h"
#include "LibraryError.h"
#include "SourceFile.h"

namespace {

constexpr int kGeneratedRate = 1000;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// One of the library's names (any case), by its index; -1 for none. A name holding a NUL is none.
int FindName(const std::string& name, const char* (*nameOf)(int)) {
  // The list ends at the first null the library returns. The index is more than a position:
  // LoadBuiltinRecord casts it to the library's enum, so it must be passed on unchanged.
  for (int index = 0; const char* known = nameOf(index); ++index)
    if (strlen(known) == name.size() && strcasecmp(known, name.c_str()) == 0) return index;
  return -1;
}

bool LoadBuiltin(const Source& source, LoadedSource& loaded, std::string& error) {
  // The && stops at an unknown name, so the -1 in record never reaches the cast in
  // LoadBuiltinRecord.
  int record = -1, noise = CTSCSE_Noise_None;
  return FindBuiltin(source.name, source.noise, record, noise, error) &&
         LoadBuiltinRecord(record, noise, source.name, loaded.header, error);
}

}  // namespace

bool FindBuiltin(const std::string& name, const std::string& noiseName, int& record, int& noise,
                 std::string& error) {
  // Set before the name is looked at, so an empty noise name succeeds with no noise. The noise is
  // resolved before the record; when both names are unknown, the sentence is about the noise.
  noise = CTSCSE_Noise_None;
  if (!noiseName.empty()) {
    noise = FindName(noiseName, RHEOGetBuiltinNoiseName);
    if (noise < 0) {
      error = "unknown built-in noise " + Quoted(noiseName) +
              "; the noises are 50HZ, 60HZ, BL, BL_HF and HF_05, HF_10 .. HF_50.";
      return false;
    }
  }
  record = FindName(name, RHEOGetBuiltinRecordName);
  if (record < 0) {
    error = "unknown built-in record " + Quoted(name) +
            "; the records are ANE20000..ANE20002, CAL05000..CAL50000 and MA1_001..MA1_125 "
            "(the names of CTSCSE_Database in rheo/rheo.h).";
    return false;
  }
  return true;
}

bool LoadBuiltinRecord(int record, int noise, const std::string& name, ECG_HEADER*& header,
                       std::string& error) {
  // Expects indices that FindBuiltin accepted; they are cast without a range check. name serves
  // only the error sentence.
  header = RHEOLoadDatabaseCTS_CSE(static_cast<CTSCSE_Database>(record),
                                   static_cast<CTSCSE_Noise>(noise));
  if (header == nullptr) {
    error = LibraryError("the built-in record " + Quoted(name) + " could not be loaded");
    return false;
  }
  return true;
}

bool LoadMitHeader(const std::string& path, ECG_HEADER*& header, std::string& error,
                   std::string& notice) {
  header = RHEOLoadMITHeader(path.c_str());
  if (header == nullptr) {
    error = LibraryError(Quoted(path) + " could not be loaded");
    return false;
  }
  // A record loads without the signals of a signal file that is missing; the library says which.
  notice = RHEOGetLastError();
  return true;
}

// The samples stay in the files and play from there, so memory does not grow with the record.
bool LoadMitSamples(const std::string& shown, ECG_HEADER& header, std::string& error) {
  // Needs a header that LoadMitHeader has filled. LoadSource calls the two apart, so that a lead
  // map and the playability check come between them.
  if (RHEOStreamMITDatabase(&header)) return true;
  error = LibraryError("the samples of " + Quoted(shown) + " could not be loaded");
  return false;
}

// The EDF loader converts into a folder of the working directory and keeps the result as a cache
// that it trusts even when the EDF file has changed. The host converts in a private temporary
// folder instead, every time, and leaves nothing behind.
bool LoadEdfRecord(const std::string& path, ECG_HEADER*& header, std::string& error,
                   bool* asked) {
  // Both results get a value before the first early return, so a caller can free header and test
  // asked however the load ends.
  header = nullptr;
  if (asked != nullptr) *asked = false;
  std::error_code failure;
  // Made absolute while the caller's working directory still holds; after the chdir below, a
  // relative path would point into the temporary folder.
  const std::filesystem::path input = std::filesystem::absolute(path, failure);
  const std::filesystem::path previous = std::filesystem::current_path(failure);
  // mkdtemp writes the folder's real name over the X's, so this must be a writable array. From
  // then on pattern is the path used for entering and removing the folder.
  char pattern[] = "/tmp/rheo-edf-XXXXXX";
  // failure is tested first, so no folder is made, and none needs removing, when the way back is
  // unknown.
  if (failure || mkdtemp(pattern) == nullptr) {
    error = "no temporary folder could be made to convert " + Quoted(path) + ".";
    return false;
  }
  if (chdir(pattern) != 0) {
    std::filesystem::remove_all(pattern, failure);
    error = "no temporary folder could be entered to convert " + Quoted(path) + ".";
    return false;
  }
  // The converter takes only a name ending in ".edf" exactly: another case is read from a copy.
  std::filesystem::path converted = input;
  if (input.extension() != ".edf") {
    // "night.EDF" is copied to "night.edf" inside the temporary folder, so the copy goes away with
    // the folder and the user's file keeps its name.
    converted = std::filesystem::path(pattern) / input.filename().replace_extension(".edf");
    if (!std::filesystem::copy_file(input, converted, failure)) {
      (void)chdir(previous.c_str());
      std::filesystem::remove_all(pattern, failure);
      error = Quoted(path) + " could not be copied for its conversion.";
      return false;
    }
  }
  header = LoadDatabaseEDF(converted.c_str(), WT_EDF_8LEAD);
  if (asked != nullptr) *asked = true;
  // The reason is put together right after the refusal and kept in a local until the clean-up is
  // over, so error is written once, at the end.
  std::string reason = header == nullptr ? LibraryError(Quoted(path) + " could not be "
                                                        "converted") : "";
  // Has to run before the folder is removed, since the conversion's result lies there. A null
  // header skips it and keeps the converter's reason.
  const bool loadedSamples = header != nullptr && RHEOStreamMITDatabase(header);
  if (header != nullptr && !loadedSamples)
    reason = LibraryError("the samples of " + Quoted(path) + " could not be loaded");
  // The process leaves the folder before it is deleted. The result is only noted here, so that the
  // folder is removed even when the way back fails.
  const bool returned = chdir(previous.c_str()) == 0;
  std::filesystem::remove_all(pattern, failure);
  // Losing the working directory counts as a failure even if the record loaded, because later
  // relative paths would go wrong. header may then be non-null, and is still the caller's to free.
  if (!returned) {
    error = "the working directory could not be restored after converting " + Quoted(path) + ".";
    return false;
  }
  // Empty on success, which also clears what an earlier step left in error.
  error = reason;
  return loadedSamples;
}

namespace {

bool LoadRecord(const Source& source, const std::string& path, LoadedSource& loaded,
                std::string& error) {
  // Mit and Edf return at once because their helpers write their own sentence; the other loaders
  // only set the header and share the null check at the end. Built-in records never come here, as
  // LoadSource sends them to LoadBuiltin. For Mit this is only the header: the samples follow in
  // LoadSource.
  switch (source.kind) {
    case Source::Kind::Mit:
      return LoadMitHeader(path, loaded.header, error, loaded.notice);
    case Source::Kind::Aha:
      loaded.header = RHEOLoadDatabaseAHA(path.c_str());
      break;
    case Source::Kind::Cse:
      loaded.header = RHEOLoadDatabaseCSE(path.c_str());
      break;
    case Source::Kind::Native:
      loaded.header = RHEOLoadDatabaseTarnwell(path.c_str());
      break;
    case Source::Kind::Edf:
      return LoadEdfRecord(path, loaded.header, error);
    default:
      break;
  }
  if (loaded.header == nullptr) error = LibraryError(Quoted(path) + " could not be loaded");
  return loaded.header != nullptr;
}

// What a record must have to play: samples, and at least one signal that feeds an output.
bool CheckPlayable(const std::string& shown, const ECG_HEADER& header, std::string& error) {
  if (header.NumberOfSamples <= 0 || header.SamplingFrequency <= 0) {
    error = Quoted(shown) + " holds no samples.";
    return false;
  }
  std::string labels;
  // One mapped signal is enough. The labels gathered on the way are used only when the loop ends
  // without one, so that the sentence can show what the record has instead.
  for (long i = 0; i < header.NumberOfSignals; ++i) {
    if (header.Leads[i].Mapping != LEAD_NONE) return true;
    labels += (i == 0 ? "" : ", ") + Quoted(header.Leads[i].Label);
  }
  error = "no signal of " + Quoted(shown) + " is labelled with a lead the simulator outputs (" +
          (labels.empty() ? std::string("no labels") : "labels " + labels) + ").";
  return false;
}

bool LoadGenerated(const Source& source, LoadedSource& loaded) {
  // A default that only Cal replaces. seconds is left at 0 for the periodic waveforms and pulses,
  // which StartPastEnd reads as having no end; the three sources of fixed length set it.
  loaded.rate = kGeneratedRate;
  switch (source.kind) {
    case Source::Kind::Sine:
      return RHEOLoadWaveform(WAVEFORM_SINE, source.hz, source.mv);
    case Source::Kind::Triangle:
      return RHEOLoadWaveform(WAVEFORM_TRIANGLE, source.hz, source.mv);
    case Source::Kind::Square:
      return RHEOLoadWaveform(WAVEFORM_SQUARE, source.hz, source.mv);
    case Source::Kind::Rect:
      return RHEOLoadWaveformRectanglePulse(source.ms, source.hz, source.mv);
    case Source::Kind::TriPulse:
      return RHEOLoadWaveformTrianglePulse(source.ms, source.hz, source.mv);
    case Source::Kind::Cal:  // 10 s at 360 samples/s
      loaded.rate = 360;
      loaded.seconds = 10;
      return RHEOLoadWaveformCalibrationMode(source.hz, source.mv);
    case Source::Kind::AutoCal:  // nine 5 s steps
      loaded.seconds = 45;
      return RHEOLoadWaveformAutoCalibrationMode();
    case Source::Kind::Fixed:  // one second
      loaded.seconds = 1;
      return LoadWaveformFixedVoltage(source.mv);
    default:
      return false;
  }
}

}  // namespace

// Runs after a failed load too, so the error returns of LoadSource free nothing themselves.
// Copying is deleted, which keeps two objects from freeing the same header.
LoadedSource::~LoadedSource() { RHEOFreeECGHeader(header); }

// What the host receives of each lead of what was loaded, and how its outputs are driven: the
// library's own description.
void DescribeLeads(LoadedSource& loaded) {
  // Without a description the function returns early, and coverage, stage and mapping keep the
  // values they had, for a new LoadedSource its defaults.
  RHEO_WAVEFORM_DESCRIPTION description{};
  if (!RHEODescribeWaveform(&description)) return;
  loaded.stage = description.stage;
  loaded.coverage = CoverageOf(description);
  const Source::Kind kind = loaded.source.kind;
  if (loaded.header != nullptr && (kind == Source::Kind::Mit || kind == Source::Kind::Edf))
    loaded.mapping = DescribeMapping(*loaded.header);
}

bool LoadSource(const std::string& text, LoadedSource& loaded, std::string& error,
                const std::string& leadMap) {
  // Stored before parsing, so the text is there even when the load fails. The steps after it
  // depend on their order: parse, refuse a misplaced map, load, map, check, read samples,
  // describe.
  loaded.text = text;
  if (!ParseSource(text, loaded.source, error)) {
    loaded.badForm = true;
    return false;
  }
  const Source& source = loaded.source;
  // Checked before anything is loaded, so a map given with, say, "sine:1:2" is a usage error and
  // leaves the library untouched.
  const bool mappable = source.kind == Source::Kind::Mit || source.kind == Source::Kind::Edf;
  if (!leadMap.empty() && !mappable) {
    error = "--map changes which signal of a WFDB or EDF record drives an output; " +
            Quoted(text) + " is not one.";
    loaded.badForm = true;
    return false;
  }
  // Generated sources end in this branch: they have no header to map or check, and coverage and
  // stage stay at their defaults.
  if (!source.IsRecord()) {
    if (!LoadGenerated(source, loaded)) {
      const std::string reason = RHEOGetLastError();  // a value the library does not take
      // A value out of range is the text's fault, as the parser's range checks say of the others.
      loaded.badForm = RHEOGetLastErrorCode() == RHEO_ERROR_ARGUMENT;
      error = reason.empty() ? "the library refused to generate " + Quoted(text) + "."
                             : "source " + Quoted(text) + ": " + reason + ".";
      return false;
    }
    return true;
  }

  std::string path;
  if (source.kind == Source::Kind::Builtin) {
    if (!LoadBuiltin(source, loaded, error)) return false;
  } else {
    if (!ResolveRecordFile(source, path, error)) return false;
    if (!LoadRecord(source, path, loaded, error)) return false;
  }
  // path is still empty for a built-in record, which has no file, so its sentences show the SOURCE
  // text instead.
  const std::string shown = path.empty() ? text : path;
  if (!leadMap.empty()) {
    // A map that cannot be applied is the fault of what the user typed, hence badForm, although
    // the record itself has loaded.
    if (!ApplyLeadMap(leadMap, *loaded.header, error)) {
      loaded.badForm = true;
      return false;
    }
    RHEOUpdateECGHeaderMappingLead(loaded.header);
  }
  // Comes after the map, which may give an output to a signal that had none, and before the
  // samples of a WFDB record are read, so an unplayable one is refused early.
  if (!CheckPlayable(shown, *loaded.header, error)) return false;
  // The WFDB header load leaves the samples silent until they are read.
  if (source.kind == Source::Kind::Mit && !LoadMitSamples(shown, *loaded.header, error))
    return false;
  // The length is worked out from the whole-number rate: 650000 samples at 360 per second last
  // about 1805.6 s.
  loaded.rate = static_cast<int>(loaded.header->SamplingFrequency);
  loaded.seconds = static_cast<double>(loaded.header->NumberOfSamples) / loaded.rate;
  DescribeLeads(loaded);
  return true;
}

bool LoadNoiseTestMix(const std::string& signal, const std::string& noise, int snr,
                      LoadedSource& loaded, std::string& error) {
  // No SOURCE text is parsed here, so the fields are filled by hand. Kind Mit makes IsRecord true
  // and lets DescribeLeads fill in the mapping.
  loaded.text = signal;
  loaded.source = Source{};
  loaded.source.kind = Source::Kind::Mit;
  loaded.header = LoadDatabaseNoiseTest(signal.c_str(), noise.c_str(), snr);
  if (loaded.header == nullptr) {
    error = LibraryError("the noise stress test of " + Quoted(signal) + " with " + Quoted(noise) +
                         " at " + std::to_string(snr) + " dB could not be mixed");
    return false;
  }
  loaded.rate = static_cast<int>(loaded.header->SamplingFrequency);
  // A rate of 0 would divide by zero; the length is then 0, which StartPastEnd takes as no known
  // end.
  loaded.seconds = loaded.rate > 0
                       ? static_cast<double>(loaded.header->NumberOfSamples) / loaded.rate : 0;
  DescribeLeads(loaded);
  return true;
}

std::string StartPastEnd(const LoadedSource& loaded, double start) {
  // A start equal to the length is already past the end: for 10 s, 10 gives the sentence and 9.99
  // gives none. A length of 0 means the source never ends, so any start passes.
  if (loaded.seconds <= 0 || start < loaded.seconds) return "";
  char text[32], length[32];
  snprintf(text, sizeof text, "%.6g", start);
  snprintf(length, sizeof length, "%.3g", loaded.seconds);
  return std::string("--start ") + text + " is past the end of '" + loaded.text + "', which lasts " +
         length + " s.";
}
