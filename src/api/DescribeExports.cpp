// RHEODescribeWaveform, RHEOGetOutputStage, RHEOLeadsFromCodes and the built-in names
// (describe.h).
#include <rheo/describe.h>

#include "api/ApiLock.h"
#include "loaders/BuiltinLoader.h"
#include "playback/FramePreparation.h"
#include "playback/WaveformDescription.h"
#include "playback/WaveformState.h"

// These exports check the caller's pointers and pass the work to the playback and loader
// functions. Those that read the loaded waveform or an output stage take the API lock first and
// g_CriticalSection second; the others take neither and work from their arguments alone. The
// assertion ties the public array sizes to the internal ones, since callers' arrays are passed
// straight through.
static_assert(RHEO_LEAD_COUNT == kLeadValues && RHEO_OUTPUT_COUNT == kFrameCodes);

extern "C" {

RHEO_API bool RHEODescribeWaveform(RHEO_WAVEFORM_DESCRIPTION* description) {
  CApiCall api;
  if (description == nullptr) return false;
  CAutoCriticalSection lock(g_CriticalSection);
  DescribeLoadedWaveform(*description);
  return true;
}

RHEO_API bool RHEOGetOutputStage(int type, int dacBits, RHEO_OUTPUT_STAGE* stage) {
  CApiCall api;
  if (stage == nullptr) return false;
  CAutoCriticalSection lock(g_CriticalSection);
  return OutputStageOf(type, dacBits, *stage);
}

RHEO_API void RHEOLeadsFromCodes(const RHEO_OUTPUT_STAGE* stage, const int codes[RHEO_OUTPUT_COUNT],
                                 double leads[RHEO_LEAD_COUNT]) {
  // A stage whose codesPerMv is 0 is turned away like a null pointer, and leads then keeps its
  // earlier contents.
  if (stage == nullptr || codes == nullptr || leads == nullptr || stage->codesPerMv == 0.0) return;
  LeadsFromCodes(*stage, codes, leads);
}

RHEO_API const char* RHEOGetBuiltinRecordName(int record) { return BuiltinRecordName(record); }

RHEO_API const char* RHEOGetBuiltinNoiseName(int noise) { return BuiltinNoiseName(noise); }

}  // extern "C"
