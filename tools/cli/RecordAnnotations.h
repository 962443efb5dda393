// A WFDB record's annotation file read whole through the library: the record found as the
// PhysioNet tools find it, its rate and length, and every annotation of RECORD.ANNOTATOR.
#ifndef RHEO_CLI_RECORD_ANNOTATIONS_H
#define RHEO_CLI_RECORD_ANNOTATIONS_H

#include <rheo/wfdb.h>

#include <string>
#include <vector>

#include "AnnotationTimes.h"

struct RecordAnnotations {
  std::string base;    // the record's path without ".hea"
  std::string name;    // the record's name
  double rate = 0;     // samples per second
  long length = 0;     // samples per signal; 0 when the header does not say
  std::vector<WFDB_ANNOTATION> annotations;
};

// Letters, digits and '_', at most 32: the annotator names a file name can be made from.
bool IsAnnotatorName(const std::string& name);

// Reads the record's header (record is a path or a name looked up in the WFDB path). False with
// a sentence naming the input when it cannot be found or parsed, or gives no rate.
bool ReadRecordHeader(const std::string& record, RecordAnnotations& out, std::string& error);

// Reads RECORD.ANNOTATOR into out.annotations after ReadRecordHeader, times in the record's
// samples (a file written at another time resolution is converted).
bool ReadAnnotationFile(const std::string& annotator, RecordAnnotations& out, std::string& error);

#endif  // RHEO_CLI_RECORD_ANNOTATIONS_H
