// Why a search or claim of the device failed: the connection steps' reasons, recorded with a
// text as the calling thread's last refusal (platform/Refusal.h). The connection thread hands
// its last one to RHEOConnect, whose caller reads it through RHEOGetLastError.
#ifndef RHEO_DEVICE_CONNECT_REFUSAL_H
#define RHEO_DEVICE_CONNECT_REFUSAL_H

#include <string>

#include "platform/Refusal.h"

enum class ConnectRefusal {
  None,
  NoNode,         // no device node of that name
  CannotOpen,     // the node is there but cannot be opened or used as a serial port
  PortLocked,     // the port's lock file could not be taken (LastRefusal says why)
  NotIdentified,  // the port did not answer as the simulator does
  NoIdentity,     // neither the hardware block nor the model information arrived whole
  TimedOut,       // RHEOConnect: nothing claimed within the time given
};

inline void SetConnectRefusal(ConnectRefusal reason, const std::string& text) {
  SetAreaRefusal(RefusalArea::Connection, static_cast<int>(reason), text);
}

inline ConnectRefusal LastConnectRefusal() {
  return static_cast<ConnectRefusal>(LastAreaRefusal(RefusalArea::Connection));
}

#endif  // RHEO_DEVICE_CONNECT_REFUSAL_H
