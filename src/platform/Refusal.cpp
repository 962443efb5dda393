// The calling thread's last refusal.
#include "platform/Refusal.h"

namespace {
thread_local Refusal t_lastRefusal = Refusal::None;
}  // namespace

void SetRefusal(Refusal reason) { t_lastRefusal = reason; }

Refusal LastRefusal() { return t_lastRefusal; }
