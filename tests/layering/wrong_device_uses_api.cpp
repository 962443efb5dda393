// Must not compile as part of the device module: the connection code is above it.
#include "api/ConnectionSteps.h"
