// Fills the main cycle's hooks with the units that are in place (CAN controller, stored
// configuration and records, bus supervision). The library's load installs them; core tests
// that exercise the cycle alone leave them empty.
#pragma once

namespace yarrin {

void InstallUnitHooks();

}  // namespace yarrin
