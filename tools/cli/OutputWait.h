// Waiting on a playing output, as the commands that play do: until Ctrl-C, the device's loss,
// the library's report of the output's end, or a deadline, showing progress meanwhile.
#ifndef RHEO_CLI_OUTPUT_WAIT_H
#define RHEO_CLI_OUTPUT_WAIT_H

#include <chrono>
#include <functional>

#include "DeviceSession.h"
#include "Interrupt.h"

// Starved is never waited for: a command that plays finds it afterwards, in the device's underruns.
enum class OutputEnd { Interrupted, Lost, Ended, TimeUp, Starved };

// ended tells whether the library has reported the output's end; progress (may be empty) is
// called every periodMs while none of the four has happened.
OutputEnd WaitForOutput(InterruptWatch& interrupt, const DeviceSession& session,
                        std::chrono::steady_clock::time_point deadline, int periodMs,
                        const std::function<bool()>& ended, const std::function<void()>& progress);

#endif  // RHEO_CLI_OUTPUT_WAIT_H
