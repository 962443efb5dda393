/*
 * Builds the texts that name and describe a loaded source. The header's comments are read afresh
 * from the file, not from the loaded record, so they can be had without loading it. SourceAbout
 * then joins such comments with rate and length.
 */
#include "SourceTitle.h"

#include <fstream>
#include <sstream>

#include "TimeText.h"

namespace {

// A header larger than this is no header a person wrote comments in.
constexpr std::streamsize kLargestHeaderBytes = 64 << 10;

}  // namespace

std::string SourceName(const LoadedSource& loaded) {
  // A record without a name of its own falls back to the SOURCE text.
  if (loaded.source.IsRecord() && loaded.header != nullptr && loaded.header->RecordName[0] != '\0')
    return loaded.header->RecordName;
  return loaded.text;
}

std::string HeaderComments(const LoadedSource& loaded) {
  return loaded.source.kind == Source::Kind::Mit ? HeaderFileComments(loaded.source.path) : "";
}

std::string HeaderFileComments(const std::string& file) {
  std::string path = file;
  if (path.size() < 4 || path.substr(path.size() - 4) != ".hea") path += ".hea";
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(kLargestHeaderBytes), '\0');
  in.read(text.data(), kLargestHeaderBytes);
  // A full buffer means 65536 bytes or more, which is refused whole, not cut. A file that cannot
  // be opened reads 0 bytes and ends as empty text.
  if (in.bad() || in.gcount() == kLargestHeaderBytes) return "";
  text.resize(static_cast<size_t>(in.gcount()));
  std::istringstream lines(text);
  std::string line, comments;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '#') continue;
    line.erase(0, line.find_first_not_of("# "));
    // Also strips the carriage return of CRLF files. A line of only "#" and blanks becomes empty
    // and adds no separator.
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty()) comments += (comments.empty() ? "" : "; ") + line;
  }
  return comments;
}

std::string SourceAbout(const std::string& comments, int rate, double seconds) {
  std::string about = comments;
  if (rate > 0) about += (about.empty() ? "" : "; ") + std::to_string(rate) + " samples/s";
  if (seconds > 0) about += (about.empty() ? "" : ", ") + FormatTime(seconds) + " long";
  return about;
}
