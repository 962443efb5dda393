// AHA text record to WFDB record conversion: two signals at 250 Hz in format 212.
#ifndef RHEO_WFDB_AHA2MIT_H
#define RHEO_WFDB_AHA2MIT_H

// Longest piece of a line parsed at once; a longer line is parsed in pieces of this length.
constexpr int kAhaLineLength = 128;

// Converts filePath (extension exactly ".txt"; one frame per line, "%d,%d,\"%c", single-character
// line ends) into N.hea and N.dat in destFolder. Returns 1 when both files were written, else 0:
// after a line that does not parse, the partial signal file is deleted; when only the header
// cannot be created, the signal file stays.
int ahaecg2mit(const char* filePath, const char* destFolder);

#endif  // RHEO_WFDB_AHA2MIT_H
