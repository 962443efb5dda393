// Must not compile as part of the record library: it stands beside playback, not above it.
#include "playback/Player.h"
