// How a strip or report names what it shows: a record by its name and what its header says of the
// patient, never by the path it was read from (which says where a file lay, on one machine).
#ifndef RHEO_TOOLS_SOURCE_TITLE_H
#define RHEO_TOOLS_SOURCE_TITLE_H

#include <string>

#include "SourceLoader.h"

// The record's name ("100s", "ANE20000") for a record, else the SOURCE text ("sine:1:2").
std::string SourceName(const LoadedSource& loaded);

// The comment lines of a WFDB record's header ("69 M 1085 1629 x1; Aldomet, Inderal"), joined
// by "; "; empty for other sources or a header that cannot be read.
std::string HeaderComments(const LoadedSource& loaded);
// The same of the header file at path (".hea" added when missing), which need not be loaded: the
// panel's list of its records folder.
std::string HeaderFileComments(const std::string& path);

// "COMMENTS; RATE samples/s, LENGTH long", each part left out when unknown (rate or seconds 0).
std::string SourceAbout(const std::string& comments, int rate, double seconds);

#endif  // RHEO_TOOLS_SOURCE_TITLE_H
