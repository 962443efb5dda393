// Compiles as part of the device module: its own headers and the platform's are in reach.
#include "device/Device.h"
#include "platform/Event.h"
