// Content put under each page of a PDF that cairo writes. cairo stays the writer of the text (its
// fonts, their subsets and what makes them searchable); the vector drawing, almost all of a long
// strip's bytes, is given here as page content in PDF operators. Each page's content is deflated
// as the page ends and kept in an unnamed temporary file, so a long document is not held; cairo's
// bytes are read as they pass for its page objects and its trailer; after cairo's end an update
// is appended (the document's own, not a rewrite of cairo's bytes) that puts the kept content
// first in each page's contents, beneath cairo's. Pages are deflated on threads of their own
// (`rheo-deflate`, each started by AddPage and joined, in page order, by the AddPage two pages
// later, by Append or by the destructor) while the next ones are drawn: deflating a page takes
// longer than drawing it.
#ifndef RHEO_CLI_PDF_UNDERLAY_H
#define RHEO_CLI_PDF_UNDERLAY_H

#include <array>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "PdfDocument.h"

class PdfUnderlay {
 public:
  PdfUnderlay() = default;
  ~PdfUnderlay();
  PdfUnderlay(const PdfUnderlay&) = delete;
  PdfUnderlay& operator=(const PdfUnderlay&) = delete;

  // The next page's content (operators, balanced q/Q); false when a page could not be kept.
  bool AddPage(std::string content);
  // cairo's bytes, in order.
  void Read(const char* data, size_t size);
  // After cairo's end: the update into sink; false with a sentence in error.
  bool Append(const PdfSink& sink, std::string& error);

 private:
  struct Page {
    long number = 0;         // its object
    size_t offset = 0;       // where cairo wrote it
    std::string dictionary;  // from "<<" to its ">>"
  };
  struct Deflation {
    std::thread thread;
    std::string page;                     // the content it deflates
    std::vector<unsigned char> deflated;  // and what it made of it
    bool failed = false;
    bool pending = false;  // not yet in the spool
  };
  void TakePageObjects();
  void Forget(size_t bytes);  // of the front of m_window
  // Waits for the page being deflated and puts it in the spool.
  bool KeepDeflated(Deflation& deflation);

  FILE* m_spool = nullptr;
  std::vector<size_t> m_lengths;  // of each page's deflated content, in the spool in turn
  bool m_spoolFailed = false;
  std::array<Deflation, 2> m_deflations;  // page n on m_deflations[n % 2]
  size_t m_added = 0;
  std::string m_window;  // cairo's bytes not yet looked at, and its trailer once it comes
  size_t m_read = 0;     // cairo's bytes so far: where the update starts
  size_t m_windowStart = 0;  // where m_window's first byte is in cairo's bytes
  std::vector<Page> m_pages;  // in page order
};

#endif  // RHEO_CLI_PDF_UNDERLAY_H
