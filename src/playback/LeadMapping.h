// Which signal of a record plays on which output: the lead-label table that turns a signal's
// label into an output lead, and the functions that build and change g_ECGMappingLead.
#ifndef RHEO_PLAYBACK_LEAD_MAPPING_H
#define RHEO_PLAYBACK_LEAD_MAPPING_H

#include <rheo/rheo.h>

struct LeadLabel {
  char label[16];
  ECG_Lead lead;
};
// The 97 rows of the lead-label table.
const LeadLabel* LeadLabels(int* count);

// The lead of the table row whose label equals label exactly (case and blanks significant);
// LEAD_NONE when no row matches.
ECG_Lead MappingLeadText(const char* label);
// The three below read the module's header copy: call them under g_CriticalSection.
// Index of the first signal of the module's WFDB header copy that feeds lead; -1 when none.
int FindMappingLeadIndex(ECG_Lead lead);
// Rebuilds g_ECGMappingLead from the module's header copy.
void UpdateMITMappingLeadIndex();
// Copies the host's Mapping of each entry into the module's copy (only as many entries as both
// have), then rebuilds g_ECGMappingLead. Does nothing before any WFDB header was loaded.
void UpdateMappingLead(const ECG_HEADER* header);

#endif  // RHEO_PLAYBACK_LEAD_MAPPING_H
