// The simulator's --capture file read back: a header "index,c0,...,c7", then one line per played
// slot with its index and the eight DAC codes by output channel.
#ifndef RHEO_CLI_CAPTURE_CSV_H
#define RHEO_CLI_CAPTURE_CSV_H

#include <array>
#include <string>
#include <vector>

// The slots of text in play order. False with a sentence (naming the line) for a header or a
// line of another form, a code outside 0..maxCode, or an index out of sequence.
bool ReadCaptureCsv(const std::string& text, int maxCode, std::vector<std::array<int, 8>>& slots,
                    std::string& error);

#endif  // RHEO_CLI_CAPTURE_CSV_H
