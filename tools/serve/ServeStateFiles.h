// What `rheo serve` keeps for its user between runs, in its state folder (StateFolder.h): the
// access token (serve-token), made once and kept, so that a bookmarked panel URL survives a
// restart of the service; and the URL of the running server (serve-url), which
// `rheo serve --show-url` prints and a stop removes. Both mode 0600.
#ifndef RHEO_SERVE_STATE_FILES_H
#define RHEO_SERVE_STATE_FILES_H

#include <string>

// The kept token, made (and saved) on first use. A token file that is not a regular file of
// this user's of mode 0600 holding 32 hex digits is refused and left alone. False with a
// sentence in error.
bool LoadOrMakeToken(std::string& token, std::string& error);
// Writes url to serve-url; false with a sentence.
bool SaveServeUrl(const std::string& url, std::string& error);
void RemoveServeUrl();
// What serve-url holds; false with a sentence when no server has written one.
bool ReadServeUrl(std::string& url, std::string& error);

#endif  // RHEO_SERVE_STATE_FILES_H
