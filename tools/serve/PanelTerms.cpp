// See PanelTerms.h.
#include "PanelTerms.h"

#include <utility>

namespace {

// Rewrites a loader's sentence by plain substring replacement, resuming each search after the
// inserted text so that a pass never rescans its own output.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

// The options whose sentences reach the page, longest form first.
const std::pair<const char*, const char*> kOptionWords[] = {
    {"--map:", "the lead mapping:"}, {"--map ", "the lead mapping "}, {"--start ", "the start at "}};

}  // namespace

std::string InPanelTerms(std::string text, const RecordFolder& folder) {
  // Root() ends without a slash, so one is added: under "/data", "/data/a.hea" becomes "a.hea".
  if (folder.IsOpen()) ReplaceAll(text, folder.Root() + "/", "");
  for (const auto& [option, word] : kOptionWords) ReplaceAll(text, option, word);
  return text;
}
