// What a storage format offers the record readers beside its SIGNAL_HANDLER: decoding a file's
// sample stream, positioning it, and its "no sample" code. One reader state (file and held
// format-212 sample) per signal file, so that a record whose signals lie in several files reads
// each with its own.
#ifndef RHEO_WFDB_SIGNAL_DECODER_H
#define RHEO_WFDB_SIGNAL_DECODER_H

#include <rheo/wfdb.h>

#include <cstddef>
#include <cstdint>

#include "wfdb/ReaderState.h"

struct SIGNAL_DECODER {
  int format;
  int invalid;  // the code the format stores for "no sample"
  // The next wanted samples of the file, signed, in order; fewer only where the file ends.
  size_t (*Fill)(WFDB_READER_STATE& state, int* values, size_t wanted);
  // Places the file so that the next sample is number samples of the stream that starts
  // byteOffset bytes into it. False, with the position kept, when that cannot be done.
  bool (*Position)(WFDB_READER_STATE& state, int64_t byteOffset, int64_t samples);
  // Whole samples in bytes of stream.
  uint64_t (*SamplesIn)(uint64_t bytes);
  // Bytes of stream that the first samples take.
  uint64_t (*BytesOf)(uint64_t samples);
  // Decodes frames of signals samples each, one sample of every signal a frame, straight into a
  // buffer per signal: sample j of frame f into out[j][f]. bytes start a frame at an even sample
  // of the stream and hold BytesOf(frames * signals) bytes. For a whole record read into its
  // buffers without a copy between.
  void (*DecodeFrames)(const unsigned char* bytes, size_t frames, size_t signals,
                       int16_t* const* out);
};

extern const SIGNAL_DECODER g_SignalDecoder16;
extern const SIGNAL_DECODER g_SignalDecoder212;

// The decoder of a format, or null for one the library does not read.
inline const SIGNAL_DECODER* DecoderOf(int format) {
  switch (format) {
    case 16: return &g_SignalDecoder16;
    case 212: return &g_SignalDecoder212;
    default: return nullptr;
  }
}

// The "no sample" code of a signal's format (format 16's for formats the library cannot read, so
// that nothing of theirs is mistaken for it).
inline int InvalidCodeOf(const WFDB_SIGNAL& signal) { return signal.Format == 212 ? -2048 : -32768; }

#endif
