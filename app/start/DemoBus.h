// The demo configuration of the program ("OrvathTolvane --demo"): a simulated TEST module at
// 500 kbit/s on the virtual bus behind the stand-in Kvaser Leaf, and a working folder of its own
// whose devices.ini selects that Leaf, so that the user's settings stay untouched.
#pragma once

#include <string>

namespace vcl {
class TWinControl;
}

// Attaches the module and prepares the demo's working folder; false with Error when the folder
// cannot be made. BaseModule: a base module (serial 0x00012345) in place of the TEST module, for
// the Measurement page's demo.
bool StartDemoModule(std::string& ProgramFolder, std::string& Error, bool BaseModule = false);
void StopDemoModule();

// Writes the control tree below Root as text, one line a control: depth, name, class, "V" or "H"
// (visible or hidden) and its text; its bounds (name + ".Bounds": left, top, width, height),
// status bar panels, string grid cells, the state of check boxes (name + ".Checked", 1 or 0) and
// of charts (name + ".Chart": line series count, bottom axis minimum and maximum) as lines of their
// own. The file is replaced as a whole.
void WriteControlTree(vcl::TWinControl* Root, const std::string& FileName);
