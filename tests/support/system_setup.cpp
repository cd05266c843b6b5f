// Registry, shell-folder and hook set-up of a test process.
#include "process.h"

namespace orvtest {
void SetUpSystem(const std::string& /*root*/) {}
}  // namespace orvtest
