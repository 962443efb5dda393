// Record headers for the host.
#include "playback/RecordHeader.h"

#include <cstdlib>
#include <cstring>

#include "platform/TextHelpers.h"

// Builds and frees record headers as single zero-filled blocks, so one free releases the fixed
// fields and the lead entries together. The two NewECGHeader builders hand a lead table to
// NewHeader, which fills a block from AllocateECGHeader. A WFDB header pointer travels as raw
// bytes inside the block and is released with it by FreeECGHeader.
ECG_HEADER* g_pECGHeader = nullptr;

namespace {

constexpr unsigned long kWholeText = static_cast<unsigned long>(-1);

struct LeadEntry {
  const char* label;
  ECG_Lead lead;
};

ECG_HEADER* NewHeader(const std::string& name, long rate, long samples, const LeadEntry* leads,
                      int count) {
  ECG_HEADER* header = AllocateECGHeader(count);
  if (header == nullptr) return nullptr;
  // A name of 16 characters or more does not fit and leaves the field empty.
  strncpy_s(header->RecordName, sizeof header->RecordName, name.c_str(), kWholeText);
  header->SamplingFrequency = rate;
  header->NumberOfSamples = samples;
  for (int i = 0; i < count; ++i) {
    strncpy_s(header->Leads[i].Label, sizeof header->Leads[i].Label, leads[i].label, kWholeText);
    header->Leads[i].Mapping = leads[i].lead;
  }
  return header;
}

}  // namespace

// For 8 signals on a 64-bit build this gives 76 + 160 = 236 bytes; the entry declared in
// ECG_HEADER leaves one spare after the last lead.
size_t CalcECGHeaderSize(int n) {
  return sizeof(ECG_HEADER) + static_cast<size_t>(n) * sizeof(ECG_LEAD_MAPPING);
}

ECG_HEADER* AllocateECGHeader(int n) {
  // A negative count would turn into a huge size_t in the size calculation.
  if (n < 0) return nullptr;
  auto* header = static_cast<ECG_HEADER*>(calloc(1, CalcECGHeaderSize(n)));
  if (header != nullptr) header->NumberOfSignals = n;
  return header;
}

ECG_HEADER* NewECGHeaderAHA(int sampleCount, const std::string& name) {
  static const LeadEntry leads[] = {{"ECG 1", LEAD_I}, {"ECG 2", LEAD_II}};
  return NewHeader(name, 250, sampleCount, leads, 2);
}

ECG_HEADER* NewECGHeaderAllChannel(int sampleRate, int sampleCount, const std::string& name) {
  static const LeadEntry leads[] = {{"ECG 1", LEAD_I},   {"ECG 2", LEAD_II},  {"ECG V1", LEAD_V1},
                                    {"ECG V2", LEAD_V2}, {"ECG V3", LEAD_V3}, {"ECG V4", LEAD_V4},
                                    {"ECG V5", LEAD_V5}, {"ECG V6", LEAD_V6}};
  return NewHeader(name, sampleRate, sampleCount, leads, 8);
}

WFDB_HEADER* GetWFDBHeader(const ECG_HEADER* header) {
  WFDB_HEADER* wfdb = nullptr;
  // Copied bytewise, as the field need not be aligned for a pointer; a freshly allocated header
  // yields null.
  if (header != nullptr) memcpy(&wfdb, header->WFDBHeader, sizeof wfdb);
  return wfdb;
}

// The header must not be null here, and a pointer already stored is overwritten without being
// freed.
void SetWFDBHeader(ECG_HEADER* header, WFDB_HEADER* wfdb) {
  memset(header->WFDBHeader, 0, sizeof header->WFDBHeader);
  memcpy(header->WFDBHeader, &wfdb, sizeof wfdb);
}

void FreeECGHeader(ECG_HEADER* header) {
  if (header == nullptr) return;
  // The pointer lives inside the block, so it is read and released before the block goes.
  if (WFDB_HEADER* wfdb = GetWFDBHeader(header)) WFDBFreeHeader(wfdb);
  free(header);
}
