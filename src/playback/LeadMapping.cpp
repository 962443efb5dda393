// The lead-label table and the lead mapping.
#include "playback/LeadMapping.h"

#include <cstring>

#include "playback/RecordHeader.h"
#include "playback/WaveformState.h"

namespace {

// Some rows map against what their label suggests ("ECG0" and "ECG" give II, "MCL1" I, "ML5" V5,
// the plain "V" forms V1) and trailing blanks are part of a label: both as the recordings that
// carry them expect.
constexpr LeadLabel kLeadLabels[] = {
    {"ECG 1", LEAD_I},
    {"ECG1", LEAD_I},
    {"ECG [ECG1]", LEAD_I},
    {"ECG I", LEAD_I},
    {"ECG lead 1", LEAD_I},
    {"ECG lead I", LEAD_I},
    {"ECG Lead I", LEAD_I},
    {"ECG signal 0", LEAD_I},
    {"i", LEAD_I},
    {"I ", LEAD_I},
    {"I+", LEAD_I},
    {"I", LEAD_I},
    {"lead I", LEAD_I},
    {"MCL1 ", LEAD_I},
    {"MCL1+", LEAD_I},
    {"MCL1", LEAD_I},
    {"MLI", LEAD_I},
    {"ST1", LEAD_I},
    {"ST I_1/2", LEAD_I},
    {"ST I_1/3", LEAD_I},
    {"ST I_2/2", LEAD_I},
    {"ST I_2/3", LEAD_I},
    {"ST I_3/3", LEAD_I},
    {"ST_I", LEAD_I},
    {"Thorax_1", LEAD_I},
    {"ECG0", LEAD_II},
    {"ECG 2", LEAD_II},
    {"ECG2", LEAD_II},
    {"ECG", LEAD_II},
    {"ECG II", LEAD_II},
    {"ECG lead 2", LEAD_II},
    {"ECG lead II ", LEAD_II},
    {"ECG Lead II", LEAD_II},
    {"ECG LeadII", LEAD_II},
    {"ECG signal 1", LEAD_II},
    {"ii", LEAD_II},
    {"II ", LEAD_II},
    {"II+", LEAD_II},
    {"II", LEAD_II},
    {"lead II", LEAD_II},
    {"ML2", LEAD_II},
    {"MLII", LEAD_II},
    {"ST2", LEAD_II},
    {"ST II_1/2", LEAD_II},
    {"ST II_1/3", LEAD_II},
    {"ST II_2/3", LEAD_II},
    {"ST II_3/3", LEAD_II},
    {"ST_II", LEAD_II},
    {"Thorax_2", LEAD_II},
    {"ECG lead V", LEAD_V1},
    {"ECG Lead V ", LEAD_V1},
    {"ECG Lead V", LEAD_V1},
    {"ECG V1", LEAD_V1},
    {"ECG V", LEAD_V1},
    {"ECG V Lead", LEAD_V1},
    {"lead V", LEAD_V1},
    {"mod.V1", LEAD_V1},
    {"ST V_1/2", LEAD_V1},
    {"ST V_1/3", LEAD_V1},
    {"ST V_2/2", LEAD_V1},
    {"ST V_2/3", LEAD_V1},
    {"ST V_3/3", LEAD_V1},
    {"v1", LEAD_V1},
    {"V1", LEAD_V1},
    {"V1-V2", LEAD_V1},
    {"V ", LEAD_V1},
    {"V+", LEAD_V1},
    {"V", LEAD_V1},
    {"Abdomen_1", LEAD_V1},
    {"ECG V2", LEAD_V2},
    {"MV2 ", LEAD_V2},
    {"MV2", LEAD_V2},
    {"v2", LEAD_V2},
    {"V2", LEAD_V2},
    {"V2-V3", LEAD_V2},
    {"Abdomen_2", LEAD_V2},
    {"ECG Lead V3", LEAD_V3},
    {"ECG V3", LEAD_V3},
    {"v3", LEAD_V3},
    {"V3", LEAD_V3},
    {"Abdomen_3", LEAD_V3},
    {"ECG Lead V4", LEAD_V4},
    {"ECG V4", LEAD_V4},
    {"v4", LEAD_V4},
    {"V4", LEAD_V4},
    {"V4-V5", LEAD_V4},
    {"Abdomen_4", LEAD_V4},
    {"ECG lead V5", LEAD_V5},
    {"ECG Lead V5", LEAD_V5},
    {"ECG V5", LEAD_V5},
    {"ML5", LEAD_V5},
    {"v5", LEAD_V5},
    {"V5", LEAD_V5},
    {"ECG lead V6", LEAD_V6},
    {"ECG V6", LEAD_V6},
    {"v6", LEAD_V6},
    {"V6", LEAD_V6},
};

// Adding or removing a row stops the build until this number is changed, along with the count
// stated in the header. A label holds at most 15 characters, since its array of 16 includes the
// terminator.
static_assert(sizeof kLeadLabels / sizeof kLeadLabels[0] == 97, "the table has 97 labels");

}  // namespace

// The count is written unconditionally, so the pointer must not be null. The rows are static data:
// they stay valid for the whole run and are not the caller's to free.
const LeadLabel* LeadLabels(int* count) {
  *count = static_cast<int>(sizeof kLeadLabels / sizeof kLeadLabels[0]);
  return kLeadLabels;
}

ECG_Lead MappingLeadText(const char* label) {
  if (label == nullptr) return LEAD_NONE;
  // Nothing is trimmed or folded, which is why "I", "I " and "i" each need a row of their own.
  // "ECG0" finds lead II, while "ecg0" finds nothing.
  for (const LeadLabel& row : kLeadLabels)
    if (strcmp(row.label, label) == 0) return row.lead;
  return LEAD_NONE;
}

// When several signals are mapped to the same lead, the lowest index wins: if signals 0 and 2 both
// map to II, signal 0 plays on II and signal 2 is passed over.
int FindMappingLeadIndex(ECG_Lead lead) {
  if (g_pECGHeader == nullptr) return -1;
  for (long i = 0; i < g_pECGHeader->NumberOfSignals; ++i)
    if (g_pECGHeader->Leads[i].Mapping == lead) return static_cast<int>(i);
  return -1;
}

// Every output lead is stored, including those without a signal, so no index from an earlier
// record survives. A record with "MLII" and "V1" gives II = 0, V1 = 1 and -1 elsewhere, which
// MappedSample turns into 0.0 mV. Without a header all entries become -1.
void UpdateMITMappingLeadIndex() {
  for (int lead = 0; lead < kOutputLeads; ++lead)
    g_ECGMappingLead[lead].store(FindMappingLeadIndex(static_cast<ECG_Lead>(lead)));
}

void UpdateMappingLead(const ECG_HEADER* header) {
  if (header == nullptr || g_pECGHeader == nullptr) return;
  // The smaller count keeps the loop inside both arrays. If the host passes two entries and the
  // module holds three, the third keeps its mapping.
  const long count = header->NumberOfSignals < g_pECGHeader->NumberOfSignals
                         ? header->NumberOfSignals
                         : g_pECGHeader->NumberOfSignals;
  // Only Mapping is taken over, so other changes the host made to its header have no effect here.
  for (long i = 0; i < count; ++i) g_pECGHeader->Leads[i].Mapping = header->Leads[i].Mapping;
  // Playback reads the index table and not the header, so the new mapping takes effect only with
  // this rebuild.
  UpdateMITMappingLeadIndex();
}
