// Must not compile as part of the platform module: the record library is above it.
#include "wfdb/Utils.h"
