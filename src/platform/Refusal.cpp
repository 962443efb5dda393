// The calling thread's last refusal: area, code and text.
#include "platform/Refusal.h"

#include <algorithm>
#include <cstring>

namespace {

// Longest text kept; a longer one (a long path) is cut there.
constexpr size_t kMaxText = 1024;

// Trivially destructible on purpose: a thread_local with a destructor would keep the library
// from being unloaded (dlclose) while any thread that touched it lives.
struct LastRefusalRecord {
  Refusal file = Refusal::None;  // kept when an area's refusal follows from a file's
  RefusalArea area = RefusalArea::Files;
  int code = 0;
  char text[kMaxText] = {};
};

thread_local LastRefusalRecord t_last;

void StoreText(const std::string& text) {
  const size_t length = std::min(text.size(), kMaxText - 1);
  std::memcpy(t_last.text, text.data(), length);
  t_last.text[length] = '\0';
}

}  // namespace

const char* RefusalText(Refusal reason) {
  switch (reason) {
    case Refusal::None: return "";
    case Refusal::FileMissing: return "not found";
    case Refusal::FileIsLink: return "a symbolic link";
    case Refusal::FileNotRegular: return "not a regular file";
    case Refusal::FileUnreadable: return "cannot be read";
    case Refusal::FileExists: return "exists already";
    case Refusal::NoFreeName: return "no free temporary name";
    case Refusal::FileCannotCreate: return "cannot be created";
    case Refusal::FileWriteFailed: return "could not be written";
    case Refusal::PathTooLong: return "path too long";
    case Refusal::RecordTooLarge: return "too large for memory";
    case Refusal::PortHeld: return "held by another process";
    case Refusal::LockFileNotRegular: return "not a regular file";
    case Refusal::LockFileUnreadable: return "cannot be read";
    case Refusal::SignalFilesMissing: return "signal files missing";
    case Refusal::LockFolderNotWritable: return "not writable by this user";
  }
  return "refused";
}

void SetRefusal(Refusal reason) {
  t_last.file = reason;
  t_last.area = RefusalArea::Files;
  t_last.code = static_cast<int>(reason);
  StoreText(RefusalText(reason));
}

void SetRefusal(Refusal reason, const std::string& subject) {
  SetRefusal(reason);
  if (reason != Refusal::None) StoreText(subject + ": " + RefusalText(reason));
}

void SetRefusalText(Refusal reason, const std::string& text) {
  SetRefusal(reason);
  StoreText(text);
}

Refusal LastRefusal() { return t_last.file; }

void SetAreaRefusal(RefusalArea area, int code, const std::string& text) {
  t_last.area = area;
  t_last.code = code;
  StoreText(text);
}

int LastAreaRefusal(RefusalArea area) { return t_last.area == area ? t_last.code : 0; }

RefusalArea LastRefusalArea() { return t_last.area; }

void ClearRefusal() { SetRefusal(Refusal::None); }

const char* LastRefusalText() { return t_last.text; }
