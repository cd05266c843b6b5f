// Clock set-up of a test process.
#include "process.h"

namespace orvtest {
void SetUpClock() {}
}  // namespace orvtest
