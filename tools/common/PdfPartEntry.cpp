// The entry point of the PDF part (rheo-pdf.so): the cairo drawing, for the programs that load
// it (ToolPart.h).
#include "PdfCanvas.h"
#include "ToolPart.h"

namespace {

constexpr PdfOpener kOpener = &PdfCanvas::Open;
constexpr ToolPartEntry kEntry{RHEO_TOOL_VERSION, &kOpener};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ToolPartEntry* rheo_tool_part() {
  return &kEntry;
}
