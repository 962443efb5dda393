// The load step every command shares: SOURCE text -> the library's loader for it. The library
// answers a failed load with null or false only, so the step checks the file first and, after a
// refusal, asks the record library what was wrong, to say it in one sentence naming the input.
#ifndef RHEO_CLI_SOURCE_LOADER_H
#define RHEO_CLI_SOURCE_LOADER_H

#include <rheo/rheo.h>

#include <string>

#include "LeadCoverage.h"
#include "OutputRange.h"
#include "PlayedLeads.h"
#include "Source.h"

// A source held by the library. The record header it returned is released with it.
struct LoadedSource {
  LoadedSource() = default;
  ~LoadedSource();
  LoadedSource(const LoadedSource&) = delete;
  LoadedSource& operator=(const LoadedSource&) = delete;

  std::string text;          // the SOURCE as given
  Source source;
  ECG_HEADER* header = nullptr;
  int rate = 0;              // samples per second of the loaded data
  double seconds = 0;        // length; 0 for the generated waveforms, which never end
  bool badForm = false;      // the text itself is no SOURCE (a usage error, not a load failure)
  LeadCoverage coverage = LeadCoverage::All();  // which leads the host receives a signal for
  RHEO_OUTPUT_STAGE stage = UsualOutputStage(12);  // how its outputs are driven
  std::string mapping;       // DescribeMapping of a WFDB or EDF record, else empty
  std::string notice;        // what the library said of a record it loaded without some of its
                             // signals (a signal file missing), else empty
};

// Parses and loads text; leadMap, when not empty, is a --map text applied to a WFDB or EDF record
// before its samples are read. False with one sentence in error naming the input.
bool LoadSource(const std::string& text, LoadedSource& loaded, std::string& error,
                const std::string& leadMap = "");

// The CTSCSE_Database value of a built-in record name and the CTSCSE_Noise value of a noise name
// (CTSCSE_Noise_None for an empty one), by the library's names in any case; false with rheo's
// sentence for a name it does not have.
bool FindBuiltin(const std::string& name, const std::string& noiseName, int& record, int& noise,
                 std::string& error);

// The built-in record (name: as the user gave it, for the sentence) into the library; false with
// rheo's sentence (the library's reason). header is the loader's, freed by the caller.
bool LoadBuiltinRecord(int record, int noise, const std::string& name, ECG_HEADER*& header,
                       std::string& error);

// A WFDB header (and its lead mapping) through the library, then the samples it describes; false
// with rheo's sentence (the library's reason). notice: what the header step said of signals it
// left out (a signal file missing), else empty. shown names the record in the sentence.
bool LoadMitHeader(const std::string& path, ECG_HEADER*& header, std::string& error,
                   std::string& notice);
bool LoadMitSamples(const std::string& shown, ECG_HEADER& header, std::string& error);

// An EDF file converted (8 leads) in a private temporary folder, removed after, and its samples
// loaded; false with one sentence in error. header is the loader's (null when it refused), to be
// freed by the caller either way. asked: whether the library was asked (its last refusal is then
// this load's). Changes the working directory while it converts.
bool LoadEdfRecord(const std::string& path, ECG_HEADER*& header, std::string& error,
                   bool* asked = nullptr);

// Loads the noise stress test of the WFDB record signal (its header's path) with the record
// noise mixed in at snr dB, through the library's temporary record. False with a sentence.
bool LoadNoiseTestMix(const std::string& signal, const std::string& noise, int snr,
                      LoadedSource& loaded, std::string& error);

// The sentence for a --start at or past the end of the loaded source; empty when it is inside.
std::string StartPastEnd(const LoadedSource& loaded, double start);

#endif  // RHEO_CLI_SOURCE_LOADER_H
