// rheo serve's folder of kept files, $XDG_STATE_HOME/rheo (~/.local/state/rheo without it), and
// the one way its files are read and written: regular files of this user, mode 0600, replaced
// whole through a new file renamed over the old. Used for the TLS pair and the access token.
#ifndef RHEO_SERVE_STATE_FOLDER_H
#define RHEO_SERVE_STATE_FOLDER_H

#include <string>

std::string StateFolder();
// Makes folder and its missing parents, the last one 0700; false with a sentence.
bool MakeStateFolder(const std::string& folder, std::string& error);
// Whether path is a regular file of this user with mode 0600 (no link followed); an absent file
// is fine and clears exists. Otherwise false, the sentence ending in remedy.
bool IsPrivateFile(const std::string& path, bool& exists, const std::string& remedy,
                   std::string& error);
// Writes text to path as a new file of mode 0600, through a temporary name renamed over it.
bool WritePrivateFile(const std::string& path, const std::string& text, std::string& error);

#endif  // RHEO_SERVE_STATE_FOLDER_H
