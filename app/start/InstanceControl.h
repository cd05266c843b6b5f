// Single-instance guard of the program: the first instance keeps a small named record; a later
// start leaves its file name there, wakes the first instance (which restores and raises its main
// window) and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PackedRecord.h"
#include "win/types.h"

namespace InstanceControl {

#pragma pack(push, 1)
// The shared hand-over record, exactly as large as the mapping.
struct InstanceRecord {
  uint32_t AppWindow;  // window of the first instance's application object
  uint8_t Path[256];   // handed-over file name, no terminating zero
  uint8_t PathLength;  // valid bytes in Path; 0 = nothing waiting
};
#pragma pack(pop)
static_assert(sizeof(InstanceRecord) == 261);
ORV_FIELD_AT(InstanceRecord, AppWindow, 0);
ORV_FIELD_AT(InstanceRecord, Path, 4);
ORV_FIELD_AT(InstanceRecord, PathLength, 260);

// Mapping name: the program path with every path delimiter removed, nothing else changed.
std::string MappingName(const std::string& ProgramPath);

// True when the option (command-line element 1) hands a file name over; case-sensitive.
bool IsHandOverOption(const std::string& Option);

// Outcome of the check. The program must not start unless the result is FirstInstance.
enum class CheckResult { FirstInstance, OtherInstanceRuns, Failed };

// Args are the command line, element 0 the program path. AppWindow is the application window
// stored for later starts. On Failed, LastError() says why.
CheckResult CheckSingleInstance(win::HWND AppWindow, const std::vector<std::string>& Args);
const std::string& LastError();

// First instance: takes a waiting file name out of the record (empty when none) and clears it,
// under the record's lock.
std::string TakeHandedOverPath();
// First instance: the record as it is now (for status and tests); zeroed when not first.
InstanceRecord ReadRecord();

// Called in the GUI thread when a later start asked for the window to come to the front.
using BringToFrontHandler = void (*)();
void SetBringToFrontHandler(BringToFrontHandler Handler);

// Releases the view, the mapping and the wake-up and clears the kept name (process end).
void Finalize();

}  // namespace InstanceControl
