// AHA text record to WFDB record conversion: two signals at 250 Hz in format 212.
#ifndef RHEO_WFDB_AHA2MIT_H
#define RHEO_WFDB_AHA2MIT_H

// Longest piece of a line parsed at once; a longer line is parsed in pieces of this length.
constexpr int kAhaLineLength = 128;

// Converts filePath (extension exactly ".txt"; one frame per line, "%d,%d,\"%c", single-character
// line ends) into N.hea and N.dat in destFolder (mode 0666 less the umask). Returns 1 when both
// files were written, else 0. Both are written beside their names and renamed over them at the
// end, so a failed conversion leaves no new file and an earlier record of that name whole; a
// link, FIFO, directory or device at either name is refused, never written through.
int ahaecg2mit(const char* filePath, const char* destFolder);

#endif  // RHEO_WFDB_AHA2MIT_H
