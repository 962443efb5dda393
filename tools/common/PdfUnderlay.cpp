// Page content beneath cairo's, appended to its document as an update.
#include "PdfUnderlay.h"

#include <pthread.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

// How cairo opens a page object ("% n" is the page's number); nothing else it writes outside a
// stream reads so.
const std::string kPageMarker = "<< /Type /Page % ";
// Enough of cairo's bytes kept between reads for a page object's first line and its marker.
constexpr size_t kKept = 64;
// Deflate level of the pages' content: the fastest. Its numbers are short integers, which the
// higher levels shrink by a tenth more at three times the cost.
constexpr int kLevel = 1;

// The reference after key in text ("12 0 R"), empty when absent.
std::string Reference(const std::string& text, const char* key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const char* begin = text.c_str() + at + strlen(key);
  char* end = nullptr;
  const long object = strtol(begin, &end, 10);
  const long generation = strtol(end, &end, 10);
  while (*end == ' ') ++end;
  if (object <= 0 || *end != 'R') return "";
  return std::to_string(object) + " " + std::to_string(generation) + " R";
}

long Number(const std::string& text, const char* key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : strtol(text.c_str() + at + strlen(key), nullptr, 10);
}

std::string XrefEntry(size_t offset) {
  char entry[24];
  snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
  return entry;
}

}  // namespace

PdfUnderlay::~PdfUnderlay() {
  for (Deflation& deflation : m_deflations)
    if (deflation.thread.joinable()) deflation.thread.join();
  if (m_spool != nullptr) fclose(m_spool);
}

namespace {

void Deflate(const std::string& page, std::vector<unsigned char>& deflated, bool& failed) {
  uLongf length = compressBound(static_cast<uLong>(page.size()));
  deflated.resize(length);
  failed = compress2(deflated.data(), &length, reinterpret_cast<const Bytef*>(page.data()),
                     static_cast<uLong>(page.size()), kLevel) != Z_OK;
  deflated.resize(length);
}

}  // namespace

bool PdfUnderlay::KeepDeflated(Deflation& deflation) {
  if (deflation.thread.joinable()) deflation.thread.join();
  if (!deflation.pending) return !m_spoolFailed;
  deflation.pending = false;
  if (m_spool == nullptr && !m_spoolFailed) m_spool = tmpfile();
  const std::vector<unsigned char>& bytes = deflation.deflated;
  m_spoolFailed = m_spoolFailed || m_spool == nullptr || deflation.failed ||
                  fwrite(bytes.data(), 1, bytes.size(), m_spool) != bytes.size();
  m_lengths.push_back(bytes.size());
  return !m_spoolFailed;
}

bool PdfUnderlay::AddPage(std::string content) {
  Deflation& deflation = m_deflations[m_added++ % m_deflations.size()];
  if (!KeepDeflated(deflation)) return false;
  deflation.page = std::move(content);
  deflation.pending = true;
  try {
    deflation.thread = std::thread([&deflation] {
      pthread_setname_np(pthread_self(), "rheo-deflate");
      Deflate(deflation.page, deflation.deflated, deflation.failed);
    });
  } catch (const std::system_error&) {  // no thread to be had: deflated here instead
    Deflate(deflation.page, deflation.deflated, deflation.failed);
  }
  return true;
}

void PdfUnderlay::Read(const char* data, size_t size) {
  m_read += size;
  m_window.append(data, size);
  TakePageObjects();
}

void PdfUnderlay::Forget(size_t bytes) {
  m_window.erase(0, bytes);
  m_windowStart += bytes;
}

void PdfUnderlay::TakePageObjects() {
  for (size_t at; (at = m_window.find(kPageMarker)) != std::string::npos;) {
    // Its first line, "N 0 obj", ends just before the marker.
    const size_t line = at >= 2 ? m_window.rfind('\n', at - 2) : std::string::npos;
    const size_t first = line == std::string::npos ? 0 : line + 1;
    const size_t end = m_window.find("endobj", at);
    if (end == std::string::npos) {  // the rest is still to come
      Forget(first);
      return;
    }
    const long number = strtol(m_window.c_str() + first, nullptr, 10);
    const long page = strtol(m_window.c_str() + at + kPageMarker.size(), nullptr, 10);
    const size_t close = m_window.rfind(">>", end);
    // The first object of each page is cairo's; Append checks it against cairo's table.
    if (number > 0 && page > 0 && close != std::string::npos && close > at) {
      if (m_pages.size() < static_cast<size_t>(page)) m_pages.resize(static_cast<size_t>(page));
      Page& kept = m_pages[static_cast<size_t>(page) - 1];
      if (kept.number == 0)
        kept = {number, m_windowStart + first, m_window.substr(at, close + 2 - at)};
    }
    Forget(end + 6);
  }
  // What follows the last page object is kept from the cross-reference table on: its trailer
  // names the catalogue, and the size the update numbers its objects from.
  const size_t xref = m_window.rfind("\nxref\n");
  if (xref != std::string::npos) {
    Forget(xref + 1);
  } else if (m_window.compare(0, 5, "xref\n") != 0 && m_window.size() > kKept) {
    Forget(m_window.size() - kKept);
  }
}

bool PdfUnderlay::Append(const PdfSink& sink, std::string& error) {
  error = "the PDF could not be written out.";
  for (size_t n = 0; n < m_deflations.size(); ++n)
    if (!KeepDeflated(m_deflations[(m_added + n) % m_deflations.size()])) return false;
  if (m_spool != nullptr && fflush(m_spool) != 0) return false;
  error = "the PDF could not be made: its pages were not where they were looked for.";
  const size_t trailer = m_window.rfind("trailer");
  if (trailer == std::string::npos || m_pages.size() != m_lengths.size()) return false;
  const std::string tail = m_window.substr(trailer);
  const long size = Number(tail, "/Size"), previous = Number(tail, "startxref");
  const std::string root = Reference(tail, "/Root"), info = Reference(tail, "/Info");
  if (size <= 0 || previous <= 0 || root.empty() || m_window.compare(0, 5, "xref\n") != 0 ||
      static_cast<size_t>(previous) != m_windowStart)
    return false;
  // cairo's table: one subsection from object 0, an entry of 20 bytes each.
  char* entries = nullptr;
  const long first = strtol(m_window.c_str() + 5, &entries, 10);
  const long count = strtol(entries, &entries, 10);
  const size_t cairos = static_cast<size_t>(entries - m_window.c_str()) + 1;
  if (first != 0 || count != size || cairos + 20 * static_cast<size_t>(count) > trailer)
    return false;
  for (Page& page : m_pages) {
    const std::string contents = Reference(page.dictionary, "/Contents ");
    if (page.number <= 0 || page.number >= size || contents.empty() ||
        strtoul(m_window.c_str() + cairos + 20 * static_cast<size_t>(page.number), nullptr, 10) !=
            page.offset)
      return false;
    const size_t at = page.dictionary.find("/Contents ");
    page.dictionary.replace(at, page.dictionary.find('R', at) + 1 - at,
                            "/Contents [ " + std::to_string(size + static_cast<long>(&page -
                                m_pages.data())) + " 0 R " + contents + " ]");
  }

  error = "the PDF could not be written out.";
  size_t offset = m_read;
  auto put = [&](const std::string& text) {
    offset += text.size();
    return sink(text.data(), text.size());
  };
  std::vector<std::pair<long, size_t>> objects;  // number, offset
  if (m_spool != nullptr) rewind(m_spool);
  std::vector<char> buffer(1 << 16);
  for (size_t n = 0; n < m_pages.size(); ++n) {
    objects.emplace_back(size + static_cast<long>(n), offset);
    if (!put(std::to_string(size + static_cast<long>(n)) + " 0 obj\n<< /Length " +
             std::to_string(m_lengths[n]) + " /Filter /FlateDecode >>\nstream\n"))
      return false;
    for (size_t left = m_lengths[n]; left > 0;) {
      const size_t chunk = std::min(left, buffer.size());
      if (fread(buffer.data(), 1, chunk, m_spool) != chunk || !sink(buffer.data(), chunk))
        return false;
      offset += chunk;
      left -= chunk;
    }
    if (!put("\nendstream\nendobj\n")) return false;
  }
  for (const Page& page : m_pages) {
    objects.emplace_back(page.number, offset);
    if (!put(std::to_string(page.number) + " 0 obj\n" + page.dictionary + "\nendobj\n"))
      return false;
  }
  std::sort(objects.begin(), objects.end());
  const size_t xref = offset;
  std::string table = "xref\n";
  for (size_t n = 0; n < objects.size();) {
    size_t run = n + 1;
    while (run < objects.size() && objects[run].first == objects[run - 1].first + 1) ++run;
    table += std::to_string(objects[n].first) + " " + std::to_string(run - n) + "\n";
    for (; n < run; ++n) table += XrefEntry(objects[n].second);
  }
  table += "trailer\n<< /Size " + std::to_string(size + static_cast<long>(m_pages.size())) +
           " /Root " + root + (info.empty() ? "" : " /Info " + info) + " /Prev " +
           std::to_string(previous) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  if (!put(table)) return false;
  error.clear();
  return true;
}
