// Opening a PDF document: through the drawing a program linked in, else through the PDF part
// (rheo-pdf.so, PdfPartEntry.cpp), which alone maps cairo.
#include <atomic>

#include "PdfDocument.h"
#include "ToolPart.h"

#ifndef RHEO_TOOL_VERSION
#error "RHEO_TOOL_VERSION: the build's version, set by the build"
#endif

namespace {

// Null until a program hands over its linked drawing; atomic, so that storing it and opening
// documents may happen on different threads.
std::atomic<PdfOpener> g_linkedOpener{nullptr};

#ifdef RHEO_HAVE_CAIRO
PdfOpener PartOpener(std::string& error) {
  const void* table = LoadToolPart("pdf", RHEO_TOOL_VERSION, error);
  // The part's table is the address of a PdfOpener, not the function itself, hence the
  // dereference.
  return table != nullptr ? *static_cast<const PdfOpener*>(table) : nullptr;
}
#else
PdfOpener PartOpener(std::string& error) {
  error = "this rheo was built without PDF output (cairo was not found); write an SVG instead.";
  return nullptr;
}
#endif

PdfOpener Opener(std::string& error) {
  // Cleared first because a linked opener returns without touching error, and PdfUnavailable reads
  // any text left there as a refusal.
  error.clear();
  if (const PdfOpener linked = g_linkedOpener.load()) return linked;
  return PartOpener(error);
}

}  // namespace

void UseLinkedPdfDrawing(PdfOpener opener) { g_linkedOpener.store(opener); }

std::string PdfUnavailable() {
  std::string error;
  // The opener itself is dropped: only the sentence left in error counts, though without a linked
  // drawing this already loads the part.
  Opener(error);
  return error;
}

std::unique_ptr<PdfDocument> OpenPdfDocument(double width, double height, const std::string& title,
                                             PdfSink sink, std::string& error) {
  const PdfOpener opener = Opener(error);
  if (opener == nullptr) return nullptr;
  return std::unique_ptr<PdfDocument>(opener(width, height, title, std::move(sink)));
}

std::unique_ptr<PdfDocument> OpenPdfDocument(double width, double height, const std::string& title,
                                             std::string& bytes, std::string& error) {
  bytes.clear();
  // The sink holds bytes by reference, so the caller's string must outlive the document.
  return OpenPdfDocument(
      width, height, title,
      [&bytes](const char* data, size_t size) {
        bytes.append(data, size);
        return true;
      },
      error);
}
