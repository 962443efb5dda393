// Annotation lists as the field's reader gives them: times in the record's samples, and the text.
#ifndef RHEO_CLI_ANNOTATION_TIMES_H
#define RHEO_CLI_ANNOTATION_TIMES_H

#include <rheo/wfdb.h>

#include <string>
#include <vector>

// Annotation files written at a time resolution other than the record's say so in a NOTE at
// time 0 ("## time resolution: 250"), their times counting ticks of that rate; the file then
// steps back to time 0 with a code-0 placeholder. Neither is an annotation: both go, and the
// times become sample numbers of rate (rounded to the nearest).
void ApplyTimeResolution(std::vector<WFDB_ANNOTATION>& annotations, double rate);

// The annotation text of a, up to its first zero.
std::string AuxText(const WFDB_ANNOTATION& a);

#endif  // RHEO_CLI_ANNOTATION_TIMES_H
