// Times as the PhysioNet tools write them: SS, SS.sss, MM:SS and HH:MM:SS(.sss) on the command
// line, HH:MM:SS.mmm in listings.
#ifndef RHEO_CLI_TIME_TEXT_H
#define RHEO_CLI_TIME_TEXT_H

#include <string>

// Reads text as seconds: "90", "90.5", "1:30", "01:30.5", "0:01:30.250". Minutes and seconds
// after a colon are two digits below 60 ("1:5" is refused, not read as 65 s). False for anything
// else (a sign, an empty field, blanks).
bool ReadTime(const std::string& text, double& seconds);

// "00:01:30.250": hours (at least two digits), minutes, seconds and milliseconds, rounded to the
// millisecond.
std::string FormatTime(double seconds);

#endif  // RHEO_CLI_TIME_TEXT_H
