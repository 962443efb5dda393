// The panel's words for a sentence the shared loaders wrote for the command line: files named
// inside the records folder rather than by their canonical paths, and the page's fields rather
// than the command's options.
#ifndef RHEO_SERVE_PANEL_TERMS_H
#define RHEO_SERVE_PANEL_TERMS_H

#include <string>

#include "RecordFolder.h"

std::string InPanelTerms(std::string text, const RecordFolder& folder);

#endif  // RHEO_SERVE_PANEL_TERMS_H
