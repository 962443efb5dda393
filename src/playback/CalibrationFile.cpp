// The calibration file: one line per 12-bit code, up to eight numbers per line (one per DAC
// channel) separated by runs of commas and blanks. Read at each connection of a 12-bit device.
#include <cstdlib>
#include <cstring>

#include "device/DeviceProtocol.h"
#include "platform/FileHelpers.h"
#include "playback/DacConversion.h"

namespace {

constexpr int kLinePiece = 256;  // lines are read in pieces of at most 255 characters

bool IsSeparator(char c) { return c == ',' || c == ' '; }

// Stores the tokens of one line; every token counts as a column, a last one made only of the
// line end included.
void StoreLine(char* line, int code) {
  int column = 0;
  char* cursor = line;
  for (;;) {
    while (IsSeparator(*cursor)) ++cursor;
    char* start = cursor;
    while (*cursor != '\0' && !IsSeparator(*cursor)) ++cursor;
    const bool last = *cursor == '\0';
    *cursor = '\0';
    if (column < kDacChannels) g_DACError[column][code] = atof(start);  // not a number: 0.0
    ++column;
    if (last) break;
    ++cursor;
  }
}

}  // namespace

void ReadDACTable(FILE* file) {
  char line[kLinePiece];
  for (int code = 0; fgets(line, sizeof line, file) != nullptr; ++code) {
    if (code < kDac12Codes) StoreLine(line, code);  // lines past the table are ignored
  }
}

bool LoadDACFile() {
  if (g_nDACBit) {
    g_bDACAvailable = 0;
    return false;
  }
  const char* path = GetDACFilePath();
  // Only a regular file: the connection thread must not wait on a FIFO put in its place.
  FILE* file = path != nullptr ? OpenRegularStream(path, LinkRule::Follow) : nullptr;
  if (file == nullptr) {
    g_bDACAvailable = 0;
    return false;
  }
  ReadDACTable(file);
  fclose(file);
  g_bDACAvailable = 1;
  return true;
}
