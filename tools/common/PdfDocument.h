// A PDF document drawn page by page on a Canvas, its bytes handed to a sink as they are made, so
// a long strip is never held whole. The drawing itself (cairo) is a part of its own, loaded only
// when a document is first opened (PdfPart.cpp): the commands that write no PDF never map cairo.
#ifndef RHEO_CLI_PDF_DOCUMENT_H
#define RHEO_CLI_PDF_DOCUMENT_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "Canvas.h"

// Takes the next bytes of the document; false when they could not be kept (the document then
// fails at Finish).
using PdfSink = std::function<bool(const char* data, size_t size)>;

class PdfDocument : public Canvas {
 public:
  void BeginGroup(const std::string&, const std::string&) override {}
  void EndGroup() override {}
  // Ends the page drawn so far; what follows goes on a new one.
  virtual void NextPage() = 0;
  // Ends the document; false with a sentence when it could not be made or a write failed.
  virtual bool Finish(std::string& error) = 0;
};

// Empty when this build makes PDF documents, else the sentence that says why it cannot (built
// without cairo, or its PDF part missing or refused).
std::string PdfUnavailable();

// A document of pages width x height mm; null with the sentence of PdfUnavailable in error.
std::unique_ptr<PdfDocument> OpenPdfDocument(double width, double height, const std::string& title,
                                             PdfSink sink, std::string& error);
// The same, its bytes collected in bytes.
std::unique_ptr<PdfDocument> OpenPdfDocument(double width, double height, const std::string& title,
                                             std::string& bytes, std::string& error);

// A program that links the PDF drawing in (the Python extension, whose own location says
// nothing of where a part would be) gives it here; the others load the part.
using PdfOpener = PdfDocument* (*)(double width, double height, const std::string& title,
                                   PdfSink sink);
void UseLinkedPdfDrawing(PdfOpener opener);

#endif  // RHEO_CLI_PDF_DOCUMENT_H
