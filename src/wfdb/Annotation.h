// Annotation reader internals.
#ifndef RHEO_WFDB_ANNOTATION_H
#define RHEO_WFDB_ANNOTATION_H

#include <rheo/wfdb.h>

#include <cstdio>

// The annotation file kept in the header, or null.
FILE* GetAnnotationFile(WFDB_HEADER* pHeader);

#endif
