// The main window's form description: the page control with its pages, the groups and controls
// the module side finds by name (class, Tag, HelpContext, design text and initial list), the
// toolbar items, the popup menus, the eight-panel status bar, the three timers (disabled), the
// USB listener, the two CAN database components and the save window.
//
// HelpContext of the combos and radio groups selects what the shared change handler does:
// 1 CAN ID (also the hardware range, the thermocouple types and the signal data type), 2 rate or
// function with dependent controls, 3 byte order and temperature units, 4 bit rate. Radio
// buttons of the Measurement and Calibration pages carry their channel slot + 1 as Tag.
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mainwindow/MainForm.h"
#include "packs/AdvControls.h"
#include "packs/AdvEdit.h"
#include "packs/AdvMenus.h"
#include "packs/AdvStyles.h"
#include "packs/AdvToolBar.h"
#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"

namespace {

// The slow rates with the faster ones the design lists carry before creation shortens them.
constexpr const char* kDesignRates =
    "1 min|20 sec|1 sec|500 ms|200 ms|100 ms|50 ms|10 ms|5 ms|1 ms|Not Use";
// Same list as kDesignRates with 2.5 ms added between 5 ms and 1 ms, so an index into one list
// does not name the same rate in the other from the tenth entry on.
constexpr const char* kAccelerometerRates =
    "1 min|20 sec|1 sec|500 ms|200 ms|100 ms|50 ms|10 ms|5 ms|2.5 ms|1 ms|Not Use";
// Unlike the other rate lists this one has no "Not Use" entry and starts at 1 sec, and it adds a
// 20 ms step.
constexpr const char* kPwmRates = "1 sec|500 ms|200 ms|100 ms|50 ms|20 ms|10 ms|5 ms|1 ms";
// The combos that use this list start at "Range 3", which Combo finds at index 2.
constexpr const char* kSoftwareRanges = "Range 1|Range 2|Range 3|Range 4";
constexpr const char* kTcTypes = "J|K|T|E|N|R|S|B";

// Splits a bar-separated text and appends the pieces to the list without clearing it first.
// "Low|High" finds the bar at 3, adds "Low", goes on from 4 and adds "High". A null pointer leaves
// the list as it is, while an empty text would add one empty item.
void FillItems(vcl::TStrings& list, const char* items) {
  // This test has to come before the string is built, because constructing a std::string from a
  // null pointer is undefined.
  if (!items) return;
  std::string s(items);
  size_t from = 0;
  for (;;) {
    const size_t bar = s.find('|', from);
    list.Add(s.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    // The last piece has no bar after it, so it is added before the loop ends; a text without a
    // bar becomes a single item.
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
}

// Builds the digits from the lowest up, putting each in front of the ones before. 0x181 is 385:
// the remainders 1, 8 and 1 give "0x181". The value must not be negative, since the remainder
// indexes the digit table. The result is not padded with zeros.
std::string Hex(int v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  // The test stands at the end so that zero still yields one digit, "0x0".
  do {
    s.insert(s.begin(), digits[v % 16]);
    v /= 16;
  } while (v);
  return "0x" + s;
}

// Places controls in rows inside their parent: a label and its control side by side, columns
// of 180 pixels when a parent is full.
class Designer {
 public:
  // Keeps a reference, so the form must outlive the designer. BuildFormDescription uses one
  // designer for the whole form, because the free places in each parent are remembered in it.
  explicit Designer(TfrmMain& form) : form_(form) {}

  // The common way to create a control: the form is passed as owner, and the name is given before
  // the parent. A null parent puts the control on the form itself. The control has no position
  // yet; the caller sets it directly or through Place or Row.
  template <class T>
  T* Make(const std::string& name, vcl::TWinControl* parent) {
    auto* c = new T(&form_);
    c->SetName(name);
    c->SetParent(parent ? parent : &form_);
    return c;
  }
  vcl::TWinControl* Parent(const std::string& name) { return form_.Find<vcl::TWinControl>(name); }

  // A group at fixed bounds. Its height must be final before children are added, because Place,
  // Row and Channel compare their next row with the parent's height to decide when a new column
  // starts.
  vcl::TGroupBox* Group(const std::string& name, vcl::TWinControl* parent,
                        const std::string& caption, int l, int t, int w, int h) {
    auto* g = Make<vcl::TGroupBox>(name, parent);
    g->SetCaption(caption);
    g->SetBounds(l, t, w, h);
    return g;
  }
  // The caption is emptied because a VCL panel otherwise shows its own name as its text.
  vcl::TPanel* Panel(const std::string& name, vcl::TWinControl* parent, int l, int t, int w,
                     int h) {
    auto* p = Make<vcl::TPanel>(name, parent);
    p->SetCaption("");
    p->SetBounds(l, t, w, h);
    return p;
  }

  // The next free place in a parent for a control of the given width.
  void Place(vcl::TControl* c, int width, int height = 22) {
    vcl::TWinControl* parent = c->Parent();
    // The first use of a parent creates its cursor at x 8, y 16. Later calls continue from where
    // the last control of that same parent ended, so the order of the calls is the order on
    // screen.
    Cursor& k = cursors_[parent];
    // Starts a new column when the control and its gap of 4 do not fit in the height left. The
    // second test keeps a control that is taller than its parent in the first row, instead of
    // moving to yet another column that would be just as short.
    if (k.y + height + 4 > parent->Height() && k.y > 16) {
      k.x += k.column;
      k.y = 16;
      k.column = 0;
    }
    c->SetBounds(k.x, k.y, width, height);
    // A column becomes as wide as its widest control plus 12 pixels. The value is used when the
    // next column starts and is then reset, so a narrow column does not inherit the width of the
    // one before it.
    k.column = std::max(k.column, width + 12);
    k.y += height + 4;
  }
  // A label and its control on one row.
  void Row(vcl::TWinControl* parent, const std::string& labelName, const std::string& labelText,
           vcl::TControl* c, int width = 96) {
    // Uses the same cursor as Place, so rows and check boxes can be mixed in one parent. The
    // control must already be a child of that parent, because Row sets its bounds but not its
    // parent.
    Cursor& k = cursors_[parent];
    // A row takes 26 pixels. In a group 72 high, rows start at 16 and 42, as 42 + 26 = 68 still
    // fits; a third one would start a new column. Changing a group's height can therefore move its
    // fields sideways.
    if (k.y + 26 > parent->Height() && k.y > 16) {
      k.x += k.column;
      k.y = 16;
      k.column = 0;
    }
    // Without a label name no label is made, but the control keeps its offset of 74, so it stays
    // in line with labelled rows above and below.
    if (!labelName.empty()) {
      auto* l = Make<vcl::TLabel>(labelName, parent);
      l->SetCaption(labelText);
      l->SetBounds(k.x, k.y + 4, 70, 16);
    }
    c->SetBounds(k.x + 74, k.y, width, 22);
    k.column = std::max(k.column, 74 + width + 12);
    k.y += 26;
  }

  // Creates a combo without placing it. The initial text is looked up in the list just filled:
  // "Range 3" selects index 2. A text that is not in the list, such as a CAN ID with a null item
  // list, is written as plain text and no index is selected.
  vcl::TComboBox* Combo(const std::string& name, vcl::TWinControl* parent, const std::string& text,
                        int help, const char* items) {
    auto* cb = Make<vcl::TComboBox>(name, parent);
    FillItems(cb->Items(), items);
    cb->HelpContext = help;
    // The items must be in the list before this search, otherwise each text would be treated as
    // free text.
    const int i = cb->Items().IndexOf(text);
    if (i >= 0)
      cb->SetItemIndex(i);
    else
      cb->SetText(text);
    return cb;
  }
  // A combo with its label on a row.
  vcl::TComboBox* Field(vcl::TWinControl* parent, const std::string& name, const std::string& label,
                        const std::string& text, int help, const char* items, int width = 96) {
    auto* cb = Combo(name, parent, text, help, items);
    // The label's name comes from the combo's: the prefix of three letters goes, then the
    // underscores, and "l" is put in front. "ecbADC_ID03" gives "lADCID03". Two combos whose names
    // differ just by underscores would get labels of the same name. A name shorter than three
    // letters would make substr throw.
    std::string l = name.substr(3);
    l.erase(std::remove(l.begin(), l.end(), '_'), l.end());
    Row(parent, "l" + l, label, cb, width);
    return cb;
  }
  // An edit with its label on a row, with a fixed width of 80. The precision has an effect for
  // etFloat alone, so a value passed with another type is ignored. The text is set last, once
  // type, precision and suffix are known to the control.
  packs::TAdvEdit* Edit(vcl::TWinControl* parent, const std::string& name, const std::string& label,
                        const std::string& text, packs::TAdvEditType type, int precision = 0,
                        const std::string& suffix = "") {
    auto* e = Make<packs::TAdvEdit>(name, parent);
    e->SetEditType(type);
    if (type == packs::etFloat) e->SetPrecision(precision);
    e->Suffix = suffix;
    e->SetText(text);
    // The edits have a prefix of two letters, so two are cut here instead of three: "ae_SleepTime"
    // becomes "lSleepTime".
    std::string l = name.substr(2);
    l.erase(std::remove(l.begin(), l.end(), '_'), l.end());
    Row(parent, "l" + l, label, e, 80);
    return e;
  }
  // The box carries its own caption, so it goes through Place and starts at the column's left
  // edge. It takes 24 pixels of height against 26 for a row.
  vcl::TCheckBox* Check(vcl::TWinControl* parent, const std::string& name,
                        const std::string& caption, int width = 150) {
    auto* c = Make<vcl::TCheckBox>(name, parent);
    c->SetCaption(caption);
    Place(c, width, 20);
    return c;
  }
  // Radio groups get fixed bounds and do not move the parent's cursor; the caller must keep them
  // clear of the rows placed there. The first item is the initial choice, so the order of the
  // items also sets the default.
  vcl::TRadioGroup* Radio(vcl::TWinControl* parent, const std::string& name,
                          const std::string& caption, const char* items, int help, int l, int t,
                          int w, int h) {
    auto* r = Make<vcl::TRadioGroup>(name, parent);
    r->SetCaption(caption);
    FillItems(r->Items(), items);
    // The items must be filled first, since the index refers to them.
    r->SetItemIndex(0);
    r->HelpContext = help;
    r->SetBounds(l, t, w, h);
    return r;
  }
  // A group of Count channels: radio buttons base + n and labels caption + n for the numbers
  // First.., on the slots Slot...
  vcl::TGroupBox* Channels(const std::string& name, vcl::TWinControl* parent,
                           const std::string& caption, int l, int t, int w, int h,
                           const std::string& base, const std::string& label, int first, int count,
                           int slot) {
    auto* g = Group(name, parent, caption, l, t, w, h);
    // Number and slot run on together but start apart. For the thermocouples 8 to 15 first is 8
    // and slot is 40, so "rbCalTC8" gets Tag 41 and "rbCalTC15" Tag 48. Because the number is part
    // of the name, groups that share a base must not overlap in their numbers.
    for (int i = 0; i < count; ++i)
      Channel(g, base + std::to_string(first + i), label + std::to_string(first + i), slot + i);
    return g;
  }
  // A measurement or calibration radio button with its label; Tag = slot + 1.
  void Channel(vcl::TWinControl* group, const std::string& base, const std::string& caption,
               int slot, bool withLabel = true) {
    auto* rb = Make<vcl::TRadioButton>("rb" + base, group);
    // The offset of one keeps slot 0 apart from a control whose Tag was never set, which is 0 in
    // the VCL. Code that reads the Tag has to subtract one to get the slot.
    rb->SetTag(slot + 1);
    Cursor& k = cursors_[group];
    // Channels use a fixed column step of 110 and rows of 22. A group 124 high holds four rows, at
    // 16, 38, 60 and 82, so eight channels make two columns. A group 140 high holds five, so the
    // eight split into five and three.
    if (k.y + 22 > group->Height() && k.y > 16) {
      k.x += 110;
      k.y = 16;
    }
    // The button is just wide enough for its circle; the text sits in a separate label beside it,
    // which carries the same Tag and so leads to the same slot.
    rb->SetBounds(k.x, k.y, 18, 18);
    if (withLabel) {
      auto* l = Make<vcl::TLabel>("l" + base, group);
      l->SetCaption(caption);
      l->SetTag(slot + 1);
      l->SetBounds(k.x + 20, k.y + 1, 84, 16);
    } else {
      rb->SetCaption(caption);
      rb->SetWidth(100);
    }
    k.y += 22;
  }

 private:
  // The next free place in one parent. The start at y 16 leaves room for a group's caption and
  // also serves as the mark of an empty column in the wrap tests. column holds the step to the
  // next column and grows as controls are placed.
  struct Cursor {
    int x = 8, y = 16, column = 0;
  };
  TfrmMain& form_;
  // Keyed by the parent's address, so each group or panel fills independently. An entry in a
  // std::map stays put when others are added, so a cursor reference remains valid.
  std::map<vcl::TWinControl*, Cursor> cursors_;
};

// The name is the key by which the sheet is found again; the caption is the tab's text and need
// not be unique.
struct PageItem {
  const char* name;
  const char* caption;
};
// The order here is the order in which the tabs are created. "Analog Channels" appears twice, for
// two different pages, so a page must be identified by its name and not by its caption. The names
// must match those looked up in BuildFormDescription.
const PageItem kPages[] = {
    {"etsDevice", "General"},
    {"etsAnalog", "Analog Channels"},
    {"etsDigital", "Digital Channels"},
    {"etsDAC", " DAC"},
    {"etsPulse", " Pulse "},
    {"etsColwen48Analog", "Analog Channels"},
    {"etsTermoCouples", "Thermo Couples"},
    {"etsAccelerometer", "Accelerometer"},
    {"etsSarvik", "Channels "},
    {"etsCalibration", "Calibration"},
    {"etsMeasurement", "Measurement"},
    {"etsManufacturer", "Manufacturer"},
    {"etsReprogramming", "Reprogramming"},
    {"etsAdditional", "Additional"},
};

// Works on controls the form already holds as well as new ones: the bit rate, the node ID and the
// device filter are moved here by changing their parent. The controls of the first two groups have
// fixed coordinates; the sleep and sensor groups use the cursor.
void BuildGeneralPage(TfrmMain& f, Designer& d) {
  vcl::TWinControl* page = f.etsDevice;
  // One row shows for every product; the base module's taller group adds its sleep mode.
  auto* can = d.Group("egbCAN", page, " Device ", 6, 6, 480, 119);
  auto at = [&](vcl::TControl* c, int l, int t, int w) { c->SetBounds(l, t, w, 22); };
  // The label starts 4 pixels lower than its control, which centres its 16 pixel height roughly on
  // the 22 of the field.
  auto caption = [&](const char* name, const char* text, int l, int t) {
    auto* c = d.Make<vcl::TLabel>(name, can);
    c->SetCaption(text);
    c->SetBounds(l, t + 4, 46, 16);
  };
  caption("lBitRate", "Bit rate", 8, 18);
  f.ecbBitRate->SetParent(can);
  // The bit rate combo was not made by Combo, so its help context must be set by hand for the
  // change handler to recognise it.
  f.ecbBitRate->HelpContext = 4;
  at(f.ecbBitRate, 56, 18, 100);
  caption("lNodeID", "Node ID", 166, 18);
  f.ecbNodeID->SetParent(can);
  at(f.ecbNodeID, 214, 18, 56);
  caption("lSwitchDelay", "Delay, ms", 280, 18);
  // This text needs more than the common 46 pixels. At 54 it ends at 334, just before the edit at
  // 336.
  f.Find<vcl::TControl>("lSwitchDelay")->SetWidth(54);
  auto* delay = d.Make<packs::TAdvEdit>("ae_SwitchDelay", can);
  delay->SetEditType(packs::etNumeric);
  delay->SetText("2048");
  at(delay, 336, 18, 50);
  caption("lHWVersion", "HW", 394, 18);
  at(d.Combo("ecbHWVersion", can, "4.3", 0, "3.3|4.2|4.3"), 418, 18, 54);
  auto* scan = d.Make<vcl::TButton>("btnManualSpeedScan", can);
  scan->SetCaption("Scan");
  at(scan, 8, 46, 60);
  auto* sleepMode = d.Radio(can, "ergSleepMode", " Sleep mode ",
                            "Always on|After Time|CAN activity", 2, 8, 46, 300, 66);
  // Three columns put the three choices side by side, so that they fit the group's height of 66.
  sleepMode->Columns = 3;
  caption("lPentrelSleepTime", "Sleep, min", 316, 56);
  auto* sleepTime = d.Make<packs::TAdvEdit>("ae_PentrelSleepTime", can);
  sleepTime->SetEditType(packs::etNumeric);
  sleepTime->SetText("10");
  at(sleepTime, 376, 56, 40);
  at(d.Combo("ecbProductCode", can, "Pentrel", 0, "Pentrel|Colwen48|Brenmoor8"), 316, 86, 100);

  auto* data = d.Group("egbData", page, " Tool options ", 6, 130, 480, 81);
  // Positions are given by hand instead of through Check, because the boxes share their rows with
  // the unit combos on the right. The last argument is the initial state.
  auto check = [&](const char* name, const char* text, int l, int t, bool on) {
    auto* c = d.Make<vcl::TCheckBox>(name, data);
    c->SetCaption(text);
    c->SetBounds(l, t, 146, 20);
    c->SetChecked(on);
  };
  // The first row is all the voltage-output module's shorter group shows.
  check("echbLoadData", "Load at startup", 8, 18, true);
  check("echbLoadExport", "Load at export", 142, 18, true);
  check("echbLoadNodeID", "Load at change Node", 8, 46, true);
  check("ecbAutoSiignIDs", "Auto assign ID", 162, 46, false);
  // The common width of 146 would run into the neighbour: the first box starts at 8 and the next
  // at 142, so it is cut to 130 and ends at 138. The second ends at 266, before the format label
  // at 270.
  f.Find<vcl::TControl>("echbLoadData")->SetWidth(130);
  f.Find<vcl::TControl>("echbLoadExport")->SetWidth(124);
  f.Find<vcl::TControl>("ecbAutoSiignIDs")->SetWidth(120);
  // Places a label and a control that was created just before the call. The control starts 2
  // pixels after the label: the format label at 270 with width 40 puts its combo at 312, and with
  // a width of 70 it ends at 382, before the next label at 386.
  auto labelled = [&](const char* label, const char* caption, int l, int t, int lw,
                      vcl::TControl* c, int w) {
    auto* lb = d.Make<vcl::TLabel>(label, data);
    lb->SetCaption(caption);
    lb->SetBounds(l, t + 4, lw, 16);
    c->SetBounds(l + lw + 2, t, w, 22);
  };
  labelled("lEndian", "Format", 270, 16, 40,
           d.Combo("ecbEndian", data, "Intel", 3, "Intel|Motorola"), 70);
  labelled("lADCUnits", "ADC", 386, 16, 28,
           d.Combo("ecbADCUnits", data, "mVolts", 0, "mVolts|Volts"), 60);
  labelled("lTCUnits", "TC", 386, 46, 28, d.Combo("ecbTCUnits", data, "deg C", 3, "deg C|K|deg F"),
           60);

  // The order of the calls makes two columns. Three entries bring the cursor to 92, and 92 + 26
  // exceeds the height of 108, so the sleep time starts a second column at x 174. The deep sleep
  // box and its ID follow below it.
  auto* sleep = d.Group("egbSleep", page, " Sleep Modes  ", 6, 216, 480, 108);
  // A null list leaves the combo without items, so the ID is set as its text. The other CAN ID
  // combos on these pages start the same way.
  d.Field(sleep, "ecbWakeUp", "Wake up ID", "0x2F1", 1, nullptr, 80);
  d.Field(sleep, "ecbSleep_", "Sleep ID", "0x2F0", 1, nullptr, 80);
  d.Check(sleep, "ecbCANActivity", "CAN activity", 120);
  d.Edit(sleep, "ae_SleepTime", "Sleep time", "10", packs::etNumeric, 0, " s");
  d.Check(sleep, "ecbDeepSleep", "Deep sleep", 120);
  d.Field(sleep, "ecbSleep_ID", "Sleep ID", "0x7E2", 1, nullptr, 80);

  // Has the same upper left corner as the sleep group, so the two are alternatives and would cover
  // each other if shown together.
  auto* additional = d.Group("egbAdditional", page, " Additional sensors ", 6, 216, 480, 52);
  d.Field(additional, "ecbAdditionalSensors", "Board", "Not Connected", 0,
          "Not Connected|Sensor board - RTD|Sensor board - IEPE|None", 160);

  f.twDevFilter->SetParent(page);
  f.twDevFilter->SetBounds(492, 6, 200, 318);
  // The image lies over the upper part of the device filter's area; as there, only one of the two
  // can be seen properly at a time.
  auto* usb = d.Make<vcl::TImage>("imgUSBDriver", page);
  usb->SetBounds(492, 6, 200, 150);
  d.Combo("ecbRateDummy", f.etsReprogramming, "", 2, nullptr)->SetVisible(false);
}

// Each row is added in the order it is shown. The serial number edit belongs to the form already
// and is moved into the group before Row gives it a place.
void BuildManufacturerPage(TfrmMain& f, Designer& d) {
  auto* g = d.Group("egbManufacturer", f.etsManufacturer, " Identity ", 6, 6, 480, 170);
  f.eeSerialNumber->SetParent(g);
  d.Row(g, "lSerialNumber", "Serial No.", f.eeSerialNumber, 110);
  for (const auto& [edit, label, code] :
       {std::tuple{"eeVendorID", "Vendor ID", "lVendorCode"},
        std::tuple{"eeProductCode", "Product code", "lProductCode"}}) {
    auto* e = d.Make<vcl::TEdit>(edit, g);
    // Adding 2 to the pointer skips the "ee" of the name, so "eeVendorID" gets the caption label
    // "lCapVendorID". The extra "Cap" keeps these names apart from the code labels made below.
    d.Row(g, std::string("lCap") + (edit + 2), label, e, 110);
    auto* l = d.Make<vcl::TLabel>(code, g);
    l->SetCaption("");
    // Must follow Row, because it reads the edit's final place. The vendor edit sits at x 82, y 42
    // with width 110, so its code label starts at 202, 46.
    l->SetBounds(e->Left() + e->Width() + 10, e->Top() + 4, 120, 16);
  }
  d.Row(g, "lRevisionNumber", "Revision", d.Make<vcl::TEdit>("eeRevisionNumber", g), 110);
  d.Row(g, "lFirmWareVer", "Firmware", d.Make<vcl::TEdit>("eeFirmWareVer", g), 110);
}

// Also builds the groups of the sensor boards, which start on the Additional page; both pages must
// exist before this runs. Controls for channels 0-3 and 4-7 differ by the suffix "03" or "47" in
// their names.
void BuildAnalogPage(TfrmMain& f, Designer& d) {
  vcl::TWinControl* page = f.etsAnalog;
  auto* adc = d.Group("egbADCChannels", page, " ADC ", 6, 6, 340, 330);
  for (const char* range : {"03", "47"}) {
    const std::string r(range);
    // The suffix picks caption and column: the second group starts at 172, which is 8 plus the
    // width of 160 and a gap of 4. The same suffix must end the names of the group and its combos,
    // as they are found by name.
    auto* g = d.Group("egbADC" + r, adc, r == "03" ? " ADC 0-3 " : " ADC 4-7 ", r == "03" ? 8 : 172,
                      16, 160, 72);
    d.Field(g, "ecbADC_ID" + r, "CAN ID", Hex(r == "03" ? 0x181 : 0x182), 1, nullptr, 70);
    d.Field(g, "ecbADC_Rate" + r, "Rate", "100 ms", 0, kDesignRates, 70);
  }
  auto* hw = d.Combo("ecbHwRange", adc, "Low", 1, "Low|High");
  // Placed by hand below the two groups, which end at y 88. The parent's cursor is not used in
  // this group, so nothing else will be put here by it.
  hw->SetBounds(82, 92, 80, 22);
  d.Make<vcl::TLabel>("lHwRange", adc)->SetCaption("HW range");
  f.Find<vcl::TControl>("lHwRange")->SetBounds(8, 96, 70, 16);
  auto* ranges = d.Group("egbSwRanges", adc, " Ranges ", 8, 120, 324, 124);
  // The group is 124 high and holds four rows, so ADC 0 to 3 fill the first column and ADC 4 to 7
  // the second, which starts at x 166.
  for (int i = 0; i < 8; ++i)
    d.Field(ranges, "ecbSR_ADC_" + std::to_string(i), "ADC " + std::to_string(i), "Range 3", 0,
            kSoftwareRanges, 72);
  // The range texts of the hardware version (filled with the revision).
  for (int i = 0; i < 4; ++i) {
    auto* c = d.Combo("ecbSW_Range" + std::to_string(i), ranges, "", 0, nullptr);
    // These combos serve as storage for texts. They are never given a row, so they take no space
    // from the visible ranges in the same group.
    c->SetVisible(false);
  }

  auto* tc = d.Group("egbADCThermoCouples", page, " Thermo Couples ", 352, 6, 340, 130);
  for (const char* range : {"03", "47"}) {
    const std::string r(range);
    auto* g = d.Group("egbTC" + r, tc, r == "03" ? " TC 0-3 " : " TC 4-7 ", r == "03" ? 8 : 172, 16,
                      160, 72);
    d.Field(g, "ecbTC_ID" + r, "CAN ID", Hex(r == "03" ? 0x281 : 0x282), 1, nullptr, 70);
    d.Field(g, "ecbTC_Rate" + r, "Rate", "100 ms", 0, kDesignRates, 70);
  }
  // Help context 1 routes the type through the same branch of the change handler as the CAN IDs.
  auto* type = d.Combo("ecbTCType", tc, "K", 1, kTcTypes);
  type->SetBounds(82, 94, 60, 22);
  d.Make<vcl::TLabel>("lTCType", tc)->SetCaption("Type");
  f.Find<vcl::TControl>("lTCType")->SetBounds(8, 98, 70, 16);
  auto* rates = d.Make<packs::TAdvGlowButton>("agbTCRateListConfig", tc);
  rates->SetCaption("Rate list config ...");
  rates->SetBounds(172, 94, 130, 22);

  // The board groups live on the Additional page until creation moves them here.
  vcl::TWinControl* extra = f.etsAdditional;
  auto* rtd = d.Group("egbRTDChannels", extra, " RTD ", 6, 6, 340, 200);
  auto* rtd03 = d.Group("egbRTD03", rtd, " RTD 0-3 ", 8, 16, 160, 72);
  d.Field(rtd03, "ecbRTD_ID03", "CAN ID", Hex(0x183), 1, nullptr, 70);
  d.Field(rtd03, "ecbRTD_Rate03", "Rate", "100 ms", 0, kDesignRates, 70);
  auto* rtdType = d.Group("egbRTDType", rtd, " RTD type ", 172, 16, 160, 124);
  for (int i = 0; i < 4; ++i)
    d.Field(rtdType, "ecbRTD_Type_" + std::to_string(i), "RTD " + std::to_string(i), "Pt 100", 0,
            "Pt 100|Pt 1000", 70);

  auto* iepe = d.Group("egbIEPEChannels", extra, " IEPE ", 352, 6, 340, 330);
  // The group for the combined mode, with one ID and one rate for the four channels; the
  // individual mode uses the groups made in the loop below.
  auto* all = d.Group("egbIEPE03", iepe, " IEPE(0-3) ", 8, 16, 160, 72);
  d.Field(all, "ecbIEPE_ID03", "CAN ID", Hex(0x184), 1, nullptr, 70);
  d.Field(all, "ecbIEPE_Rate03", "Rate", "1 ms", 0, "10 ms|5 ms|1 ms", 70);
  // The channels form a square of two by two: n % 2 selects the column and n / 2 the row, so
  // channel 3 lies at 172, 222. Their IDs run from 0x185 to 0x188, after the combined one at
  // 0x184.
  for (int n = 0; n < 4; ++n) {
    const std::string s = std::to_string(n);
    auto* g = d.Group("egbIEPE" + s, iepe, " IEPE " + s + " ", 8 + (n % 2) * 164,
                      96 + (n / 2) * 126, 160, 122);
    d.Field(g, "ecbIEPE_ID" + s, "CAN ID", Hex(0x185 + n), 1, nullptr, 70);
    d.Field(g, "ecbIEPE_Rate" + s, "Rate", "1 ms", 0, "10 ms|5 ms|1 ms", 70);
    // Combined transmission: the channel's sensitivity and offset in a group of their own.
    auto* combi = d.Group("egbIEPECombi" + s, iepe, " IEPE " + s + " ", 8 + (n % 2) * 164,
                          96 + (n / 2) * 126, 160, 72);
    d.Edit(combi, "aeIEPE_Sens" + s, "mV/g", "100", packs::etFloat, 2);
    d.Edit(combi, "aeIEPE_Offs" + s, "Offset", "0", packs::etFloat, 2);
  }
  // "Combined" comes first and is therefore the initial mode.
  d.Radio(iepe, "ergIEPETransmit", " IEPE Transmit - Measure  ", "Combined|Individual", 2, 172, 16,
          160, 72);
}

void BuildDigitalPage(TfrmMain& f, Designer& d) {
  vcl::TWinControl* page = f.etsDigital;
  // Pins count from 1, so the position uses n - 1: pin 3 goes to the left column of the second
  // row. The names keep the pin number itself.
  for (int n = 1; n <= 4; ++n) {
    const std::string s = std::to_string(n);
    auto* g = d.Group("egbPIN" + s, page, " PIN " + s + " ", 6 + ((n - 1) % 2) * 344,
                      6 + ((n - 1) / 2) * 136, 340, 130);
    d.Field(g, "ecbFunction" + s, "Function", "Not Use", 0, "Not Use|Output", 110);
    d.Field(g, "ecbMode_Out" + s, "Output mode", "Open collector", 0, "Open collector|3.3 V", 110);
    // Pin 4 gets a function and an output mode but no CAN ID, rate or edge. Code that loops over
    // the pins must not expect "ecbPWM_Rate4" or its companions to exist.
    if (n == 4) continue;
    // The default IDs are 16 apart: 0x310, 0x320 and 0x330 for pins 1 to 3, leaving 0x300 for the
    // common digital inputs below.
    d.Field(g, "ecbCAN_ID_IN" + s, "CAN ID", Hex(0x300 + 0x10 * n), 1, nullptr, 70);
    d.Field(g, "ecbPWM_Rate" + s, "Rate", "100 ms", 0, kPwmRates, 70);
    d.Radio(g, "ergPWM_Edge" + s, " Edge ", "Rising|Falling", 2, 200, 14, 130, 60);
  }
  auto* in = d.Group("egbDigitalInputs", page, " Digital inputs ", 6, 278, 340, 72);
  d.Field(in, "ecbDigit_ID_In", "CAN ID", Hex(0x300), 1, nullptr, 70);
  // This rate has help context 2, unlike the PWM rates above with 0, so a change here goes to the
  // branch for controls with dependents.
  d.Field(in, "ecbDigit_Rate_In", "Rate", "100 ms", 2, kDesignRates, 70);
  auto* out = d.Group("egbDigitalOutputs", page, " Digital outputs ", 350, 278, 340, 72);
  d.Field(out, "ecbDigit_ID_Out", "CAN ID", Hex(0x400), 1, nullptr, 70);
}

// Each pin gets the controls of every function at once; which of them apply depends on the chosen
// function. The default IDs are 0x161 to 0x164, next to 0x160 for the outputs group.
void BuildPulsePage(TfrmMain& f, Designer& d) {
  vcl::TWinControl* page = f.etsPulse;
  for (int n = 1; n <= 4; ++n) {
    const std::string s = std::to_string(n);
    auto* g = d.Group("egbPulsePIN" + s, page, " PIN " + s + " ", 6 + ((n - 1) % 2) * 344,
                      6 + ((n - 1) / 2) * 150, 340, 144);
    d.Field(g, "ecbPulseFunction" + s, "Function", "Not Use", 0,
            "Not Use|Frequency|Pattern|PWM|Output State|Period", 110);
    d.Field(g, "ecbPulseCAN_ID_IN" + s, "CAN ID", Hex(0x160 + n), 1, nullptr, 70);
    d.Field(g, "ecbMode_OutPulse" + s, "Output mode", "Single pulse", 0,
            "Single pulse|Frequency|Pattern", 100);
    d.Field(g, "ecbPulse_Pattern" + s, "Pattern", "60 - 1", 0, "60 - 1|60 - 2|36 - 1|36 - 2", 100);
    // Four rows bring the cursor to 120, and another 26 would pass the height of 144, so frequency
    // and duty cycle start a second column at x 204.
    d.Edit(g, "aePulseFrequency" + s, "Frequency", "1000", packs::etNumeric, 0, " Hz");
    d.Edit(g, "aePulseDutyCycle" + s, "Duty cycle", "50", packs::etNumeric, 0, " %");
    d.Radio(g, "ergPulsePause_Level" + s, " Pause level ", "High|Low", 2, 200, 14, 130, 60);
  }
  auto* out = d.Group("egbPulseOutputs", page, " Outputs ", 6, 306, 340, 48);
  d.Field(out, "ecbPulse_ID_Out", "CAN ID", Hex(0x160), 1, nullptr, 70);
}

// Four groups, two in a row. The check box takes the first 24 pixels, so the ID row starts at 40
// and ends at 66, inside the height of 78. The default IDs are 0x171 to 0x174.
void BuildDacPage(TfrmMain& f, Designer& d) {
  for (int n = 0; n < 4; ++n) {
    const std::string s = std::to_string(n);
    auto* g = d.Group("egbDAC" + s, f.etsDAC, " DAC " + s + " ", 6 + (n % 2) * 344,
                      6 + (n / 2) * 84, 340, 78);
    d.Check(g, "ecbDAC_Use" + s, "Use", 80);
    d.Field(g, "ecbDAC_ID" + s, "CAN ID", Hex(0x171 + n), 1, nullptr, 70);
  }
}

// Repeats part of the analog page under names of its own, with "Colwen48" after the prefix, so
// both pages can exist on one form. The default IDs equal those of the analog page, and the rates
// have help context 2 here, where the analog page uses 0.
void BuildColwen48Page(TfrmMain& f, Designer& d) {
  vcl::TWinControl* page = f.etsColwen48Analog;
  auto* adc = d.Group("egbColwen48ADC03", page, " ADC 0-3 ", 6, 6, 220, 72);
  d.Field(adc, "ecbColwen48ADC_ID03", "CAN ID", Hex(0x181), 1, nullptr, 80);
  d.Field(adc, "ecbColwen48ADC_Rate03", "Rate", "100 ms", 2, kDesignRates, 80);
  auto* ranges = d.Group("egbColwen48SwRanges", page, " Ranges ", 6, 84, 220, 128);
  for (int i = 0; i < 4; ++i)
    d.Field(ranges, "ecbColwen48SR_ADC_" + std::to_string(i), "ADC " + std::to_string(i), "Range 3",
            0, kSoftwareRanges, 80);
  // Holds texts only; like its counterparts on the analog page it is invisible and takes no row.
  d.Combo("ecbColwen48SW_Range0", ranges, "", 0, nullptr)->SetVisible(false);
  for (const char* range : {"03", "47"}) {
    const std::string r(range);
    auto* g = d.Group("egbColwen48TC" + r, page, r == "03" ? " TC 0-3 " : " TC 4-7 ", 232,
                      r == "03" ? 6 : 84, 220, 72);
    d.Field(g, "ecbColwen48TC_ID" + r, "CAN ID", Hex(r == "03" ? 0x281 : 0x282), 1, nullptr, 80);
    d.Field(g, "ecbColwen48TC_Rate" + r, "Rate", "100 ms", 2, kDesignRates, 80);
  }
  auto* type = d.Group("egbColwen48TCType", page, " Thermo Couple type ", 232, 162, 220, 50);
  d.Field(type, "ecbColwen48TCType", "Type", "K", 1, kTcTypes, 60);
}

// Three rows end at 94, inside the group's height of 100; a fourth field would go to a new column
// unless the group is made taller.
void BuildAccelerometerPage(TfrmMain& f, Designer& d) {
  auto* g = d.Group("egbAccelerometerMain", f.etsAccelerometer, " Accelerometer ", 6, 6, 260, 100);
  d.Field(g, "ecbAccelerometer_ID", "CAN ID", Hex(0x500), 1, nullptr, 80);
  d.Field(g, "ecbAccelerometer_Rate", "Rate", "100 ms", 2, kAccelerometerRates, 80);
  d.Field(g, "ecbAccelerometer_Scale", "Scale", "+/- 2 G", 0, "+/- 2 G|+/- 4 G|+/- 8 G|+/- 16 G",
          80);
}

void BuildThermoPage(TfrmMain& f, Designer& d) {
  vcl::TWinControl* page = f.etsTermoCouples;
  auto* main = d.Group("egbOstrelxxThermoCouples", page, " Thermo Couples ", 6, 6, 686, 50);
  d.Field(main, "ecbOstrelxxTCType", "Type", "K", 1, kTcTypes, 60);
  auto* rates = d.Make<packs::TAdvGlowButton>("agbRateListConfig", main);
  rates->SetCaption("Rate list config ...");
  rates->SetBounds(200, 18, 130, 22);
  // Each suffix joins the first and last channel of a group, so "811" stands for channels 8 to 11.
  // The captions below must keep the same order, since both arrays are read with one index.
  const char* groups[] = {"03", "47", "811", "1215", "1619", "2023", "2427", "2831"};
  const char* captions[] = {" TC 0-3 ",   " TC 4-7 ",   " TC 8-11 ",  " TC 12-15 ",
                            " TC 16-19 ", " TC 20-23 ", " TC 24-27 ", " TC 28-31 "};
  for (int i = 0; i < 8; ++i) {
    const std::string r = groups[i];
    // Four groups to a row: index 5 lies in the second column of the second row, at 178, 140, with
    // the default ID 0x286.
    auto* g = d.Group("egbOstrelxxTC" + r, page, captions[i], 6 + (i % 4) * 172, 62 + (i / 4) * 78,
                      168, 72);
    d.Field(g, "ecbOstrelxxTC_ID" + r, "CAN ID", Hex(0x281 + i), 1, nullptr, 76);
    d.Field(g, "ecbOstrelxxTC_Rate" + r, "Rate", "100 ms", 2, kDesignRates, 76);
  }
}

// Lays out the channels as a table, one group per channel, with fixed columns instead of the
// cursor. The signal editor is a second panel over the right part of the same page.
void BuildOutputPage(TfrmMain& f, Designer& d) {
  vcl::TWinControl* page = f.etsSarvik;
  auto* channels = d.Panel("pSVChannels", page, 0, 0, 692, 450);
  for (int n = 0; n < 8; ++n) {
    const std::string s = std::to_string(n);
    // Rows are 54 apart and 52 high. Channel 7 starts at 394 and ends at 446, just inside the
    // panel's 450; a ninth channel would not fit.
    auto* g = d.Group("egbSVChannel" + s, channels, "", 6, 16 + n * 54, 660, 52);
    // This helper and the two after it append the channel number to the name, so callers pass the
    // bare stem: "lSVFunction" becomes "lSVFunction0" for the first channel. They place the
    // caption above and the control below it at the same left edge.
    auto label = [&](const char* name, const char* text, int l, int w) {
      auto* c = d.Make<vcl::TLabel>(std::string(name) + s, g);
      c->SetCaption(text);
      c->SetBounds(l, 4, w, 14);
    };
    auto combo = [&](const char* name, const std::string& text, int help, const char* items, int l,
                     int w) {
      auto* c = d.Combo(std::string(name) + s, g, text, help, items);
      c->SetBounds(l, 20, w, 22);
      return c;
    };
    // These edits are floats even where whole numbers are wanted; a precision of 0 then drops the
    // decimals, as for duty cycle and frequency. The edit is returned so that a caller can hide
    // it.
    auto edit = [&](const char* name, const char* text, int precision, const char* suffix, int l,
                    int w) {
      auto* e = d.Make<packs::TAdvEdit>(std::string(name) + s, g);
      e->SetEditType(packs::etFloat);
      e->SetPrecision(precision);
      e->Suffix = suffix;
      e->SetText(text);
      e->SetBounds(l, 20, w, 22);
      return e;
    };
    auto* ch = d.Make<vcl::TLabel>("lSVChannel" + s, g);
    ch->SetCaption("Ch " + s);
    ch->SetBounds(6, 24, 30, 14);
    label("lSVFunction", "Function", 40, 80);
    combo("ecbSVFunction", "Voltage", 0, "Not Use|Voltage|Current|PWM|Frequency|Pattern|Period", 40,
          84);
    label("lSVCANID", "CAN ID", 128, 60);
    combo("ecbSVCAN_ID", Hex(0x100 + n), 1, nullptr, 128, 64);
    label("lSVDefaultState", "Default out.state", 196, 96);
    // Starts with neither text nor items, so there is no default state to read from it until it
    // has been filled.
    combo("ecbSVDefault_State_Volt", "", 0, nullptr, 196, 90);
    label("lSVMinValueVolt", "Min", 290, 60);
    edit("aeSVMin_Value_Volt", "0", 2, ", V", 290, 70);
    label("lSVMaxValueVolt", "Max", 364, 60);
    edit("aeSVMax_Value_Volt", "10", 2, ", V", 364, 70);
    label("lSVVoltageRange", "Range", 438, 70);
    combo("ecbSVVoltage_Range", "0-10 V", 0, "0-5 V|0-10 V|+/- 5 V|+/- 10 V", 438, 76);
    label("lSVHighLevel", "High level", 518, 60);
    edit("aeSVHigh_Level", "5.0", 1, ", V", 518, 56);
    auto* inverted = d.Make<vcl::TCheckBox>("ecbSVInverted_Level" + s, g);
    inverted->SetCaption("Inverted");
    inverted->SetBounds(578, 22, 76, 18);
    // Moved over the range combo at creation.
    edit("aeSVDutyCycle", "50", 0, ", %", 438, 76)->SetVisible(false);
    edit("aeSVFrequency", "1000", 0, ", Hz", 438, 76)->SetVisible(false);
  }
  auto* show = d.Make<vcl::TButton>("agbSVShowSignals", channels);
  // The small button lies in the strip of 16 pixels above the first channel, 70 pixels from the
  // panel's right edge.
  show->SetCaption("Signals");
  show->SetBounds(692 - 70, 2, 60, 14);

  // Starts at 470, over the right-hand columns of the channel table, and is hidden at first so
  // that these stay reachable.
  auto* signals = d.Panel("pSVSignals", page, 470, 0, 222, 450);
  signals->SetVisible(false);
  // The first entry is written as std::pair to fix the type; the others can then be plain braces.
  for (const auto& [name, label] : {std::pair{"aeSVSignalID", "ID"},
                                    {"aeSVSignalName", "Name"},
                                    {"aeSVSignalFormula", "Formula"},
                                    {"aeSVSignalUnits", "Units"},
                                    {"aeSVSignalScale", "Scale"},
                                    {"aeSVSignalOffset", "Offset"},
                                    {"aeSVSignalBitCount", "Bit count"},
                                    {"aeSVSignalBitStart", "Start bit"}}) {
    const std::string n(name);
    // Type, start text and precision are chosen from the edit's name. "Bit" means a whole number
    // starting at 0, so "aeSVSignalBitCount" is numeric; "Scale" or "Offset" means a float with
    // four decimals; the rest is free text. Renaming an edit can therefore change what it accepts.
    const bool number = n.find("Bit") != std::string::npos;
    const bool real = n.find("Scale") != std::string::npos || n.find("Offset") != std::string::npos;
    d.Edit(signals, n, label,
           number ? "0"
           : real ? "1"
                  : "",
           number ? packs::etNumeric
           : real ? packs::etFloat
                  : packs::etString,
           real ? 4 : 0);
  }
  d.Field(signals, "ecbSVSignalDataType", "Data type", "Signed", 1, "Unsigned|Signed|IEEE Float",
          100);
  auto* grid = d.Make<packs::TAdvStringGrid>("asgSVSignal", signals);
  grid->SetBounds(4, 240, 214, 200);
  grid->SetColCount(8);
  grid->SetRowCount(9);
}

// Channels here and on the measurement page use the same slots. The numbering has gaps:
// thermocouples 0 to 7 use slots 8 to 15, but 8 to 31 use slots 40 to 63, and the RTDs 86 to 89. A
// slot can't be computed from the channel number with one offset.
void BuildCalibrationPage(TfrmMain& f, Designer& d) {
  vcl::TWinControl* page = f.etsCalibration;
  auto* main = d.Panel("pCalChannelsMain", page, 0, 0, 440, 130);
  d.Channels("egbAnalogInputs", main, " Analog Inputs ", 4, 2, 210, 124, "Ain", "ADC ", 0, 8, 0);
  d.Channels("egbThermoCouples", main, " Thermo Couples   ", 224, 2, 210, 124, "CalTC", "TC ", 0, 8,
             8);
  d.Channels("egbCalibrationTC815", main, " Thermo Couples 8-15 ", 444, 2, 210, 124, "CalTC", "TC ",
             8, 8, 40);
  // Shares its place with the analog inputs, so the layout can show one or the other.
  d.Channels("egbCalibrationRTD03", main, " RTD 0-3 ", 4, 2, 210, 124, "CalRTD", "RTD ", 0, 4, 86);
  // Has the same bounds as the main panel and is hidden, so that the two can be exchanged in
  // place.
  auto* more = d.Panel("pCalChannelsMore", page, 0, 0, 440, 130);
  more->SetVisible(false);
  d.Channels("egbCalibrationTC1623", more, " Thermo Couples 16-23 ", 4, 2, 210, 124, "CalTC", "TC ",
             16, 8, 48);
  d.Channels("egbCalibrationTC2431", more, " Thermo Couples 24-31 ", 224, 2, 210, 124, "CalTC",
             "TC ", 24, 8, 56);
  auto* scroll = d.Make<vcl::TScrollBar>("ssbCalMainMore", page);
  scroll->SetBounds(440, 0, 16, 130);
  scroll->Kind = vcl::sbVertical;
  // Position 0 in a range from 0 to 1 gives the bar two positions, matching the two panels that
  // share one place.
  scroll->SetParams(0, 0, 1);
  scroll->SetVisible(false);

  // The two noise tolerances (green and orange, in mV or deg C by the channel's kind), each with
  // its step buttons, and the button that restores the defaults.
  auto* noise = d.Group("egbNoiseTolerance", page, " Noise tolerance ", 460, 0, 228, 130);
  auto button = [&](const std::string& name, const char* caption, const std::string& hint, int l,
                    int t, int w) {
    auto* b = d.Make<packs::TAdvGlowButton>(name, noise);
    b->SetCaption(caption);
    b->Hint = hint;
    // In the VCL a hint text is displayed when ShowHint is on, so setting the text alone would not
    // be enough.
    b->ShowHint = true;
    b->SetBounds(l, t, w, 22);
  };
  for (const char* colour : {"Green", "Orange"}) {
    // The comparison needs a std::string on one side; two plain pointers would be compared by
    // address and not by text.
    const bool green = colour == std::string("Green");
    auto* e = d.Edit(noise, std::string("aeTolerance") + colour, colour, green ? "10" : "20",
                     packs::etFloat, 0, " mV");
    const std::string which = green ? "green" : "orange";
    // The buttons follow the edit's final position, so they must be made after it. The green edit
    // ends at 162, which puts "+" at 166 and "-" at 190.
    button(std::string("agbTolerance") + colour + "Up", "+", "Raise the " + which + " tolerance",
           e->Left() + e->Width() + 4, e->Top(), 22);
    button(std::string("agbTolerance") + colour + "Down", "-", "Lower the " + which + " tolerance",
           e->Left() + e->Width() + 28, e->Top(), 22);
  }
  button("agbToleranceDefault", "Default", "Default noise tolerances", 82, 70, 80);
  auto* next = d.Make<vcl::TCheckBox>("cbNextChannel", page);
  next->SetCaption("Go to next channel");
  next->SetBounds(4, 134, 160, 18);
  auto* start = d.Make<vcl::TButton>("epbStartCal", page);
  start->SetCaption("Start");
  start->SetBounds(170, 132, 70, 22);
  auto* units = d.Make<vcl::TLabel>("lCalUnits", page);
  units->SetCaption("");
  units->SetBounds(250, 136, 80, 16);
  auto* nominalLabel = d.Make<vcl::TLabel>("lCalPoint", page);
  nominalLabel->SetCaption("Nominal Value");
  nominalLabel->SetBounds(336, 136, 84, 16);
  auto* nominal = d.Make<packs::TAdvComboBox>("acbCalPoint", page);
  // With this style the user can pick a listed point but can't type another value.
  nominal->Style = vcl::csDropDownList;
  nominal->SetBounds(420, 132, 110, 22);
  auto* settings = d.Make<packs::TAdvGlowButton>("agbReportProp", page);
  settings->SetCaption("Settings");
  settings->Hint = "Calibration report properties";
  settings->ShowHint = true;
  settings->SetBounds(536, 132, 70, 22);
  auto* clearCal = new vcl::TAction(&f);
  clearCal->SetName("actClearCal");
  clearCal->SetCaption(" Clear calibration");
  clearCal->SetHint("Clear all calibration points from device");
  auto* clearButton = d.Make<packs::TAdvGlowButton>("agbClearCal", page);
  // A VCL control takes its caption, hint and execution from its action, which is why no caption
  // is set on this button. The action must have these before or keep them in step; here they are
  // set first.
  clearButton->SetAction(clearCal);
  clearButton->ShowHint = true;
  clearButton->SetBounds(4, 382, 120, 24);
  // The selected channel's last sample window: raw sample, average code, noise with its grade
  // bar, and the value measured without calibration.
  auto* values = d.Group("egbCalValues", page, "", 130, 376, 558, 36);
  // The running left edge of the next field. The lambda captures it by reference and moves it on,
  // so the order of the calls fixes the order on screen and a changed width shifts what follows.
  int left = 6;
  // Adds a label and an edit and moves on by both widths plus 8. The samples take 56 + 64 + 8 from
  // 6, so the average starts at 134. The label's name drops the "ae": "aeCalNoise" gives
  // "lCalNoise".
  auto value = [&](const std::string& name, const char* caption, int labelWidth, int width) {
    auto* l = d.Make<vcl::TLabel>("l" + name.substr(2), values);
    l->SetCaption(caption);
    l->SetBounds(left, 12, labelWidth, 16);
    auto* e = d.Make<packs::TAdvEdit>(name, values);
    e->SetText("");
    e->SetBounds(left + labelWidth, 8, width, 22);
    left += labelWidth + width + 8;
  };
  value("aeCalSamples", "Samples", 56, 64);
  value("aeCalAverage", "Average", 54, 64);
  value("aeCalNoise", "Noise", 40, 44);
  auto* grade = d.Make<packs::TAdvProgressBar>("pbCalNoise", values);
  // The bar has the steps 0 to 3 for the noise grade.
  grade->SetMax(3);
  // Backing up by 4 puts the bar 4 pixels after the noise edit: that edit ends at 344 and the bar
  // starts at 348. The 40 added next leaves room for its width of 36 before the last field.
  grade->SetBounds(left - 4, 12, 36, 14);
  left += 40;
  value("aeCalMeasured", "Raw Voltage", 100, 56);

  // One row per channel slot (row = slot + 1); the layout hides the rows a product lacks.
  auto* grid = d.Make<packs::TAdvStringGrid>("asgCalTable", page);
  grid->SetBounds(4, 158, 684, 220);
  grid->SetColCount(6);
  // One heading row and one row for each slot from 0 to 93: the highest slot, of the last IEPE
  // channel, is 93 and has row 94. A new channel with a higher slot needs a larger count here.
  grid->SetRowCount(95);
  // Set after the row count, because a VCL grid requires fewer fixed rows than rows in total.
  grid->SetFixedRows(1);
  grid->SetFixedCols(1);
  grid->SetDefaultRowHeight(20);
}

// Three panels stacked by height: channels on top, scope in the middle, values below. It also sets
// the form's atsScope, so it must run before BuildFormDescription attaches the handler to that tab
// set.
void BuildMeasurementPage(TfrmMain& f, Designer& d) {
  vcl::TWinControl* page = f.etsMeasurement;
  auto* adc = d.Panel("pMeasureADC", page, 0, 0, 692, 150);
  auto* main = d.Panel("pMeasChannelsMain", adc, 0, 0, 660, 146);
  auto* inputs = d.Channels("egbMeasureInputs", main, " Inputs ", 4, 2, 220, 140, "ConvTblIn",
                            "ADC ", 0, 8, 0);
  // The accelerometer's three axes take the place of ADC 4 (moved at creation).
  d.Channel(inputs, "Accelerometer", "Accelerometer", 72);
  auto* digital = d.Group("egbMeasureDigital", main, " Digital ", 228, 2, 120, 140);
  d.Channel(digital, "MeasDigInpStatus", "Inputs status", 78);
  d.Channels("egbMeasureTC", main, " Thermo Couples   ", 378, 2, 220, 140, "ConvTblTC", "TC ", 0, 8,
             8);
  // This group and the one before have the same bounds, as do the RTD, IEPE and input groups at
  // the left edge. They are alternatives for different products, told apart by name and slot.
  d.Channels("egbMeasureTC815", main, " Thermo Couples 8-15 ", 378, 2, 220, 140, "ConvTblTC", "TC ",
             8, 8, 40);
  d.Channels("egbMeasureRTD", main, " RTD ", 4, 2, 220, 140, "ConvTblRTD", "RTD ", 0, 4, 86);
  d.Channels("egbMeasureIEPE", main, " IEPE ", 4, 2, 220, 140, "ConvTblIEPE", "IEPE ", 0, 4, 90);
  auto* more = d.Panel("pMeasChannelsMore", adc, 0, 0, 660, 146);
  more->SetVisible(false);
  d.Channels("egbMeasureTC1623", more, " Thermo Couples 16-23 ", 0, 2, 220, 140, "ConvTblTC", "TC ",
             16, 8, 48);
  d.Channels("egbMeasureTC2431", more, " Thermo Couples 24-31 ", 230, 2, 220, 140, "ConvTblTC",
             "TC ", 24, 8, 56);
  auto* scroll = d.Make<vcl::TScrollBar>("ssbMeasMainMore", adc);
  scroll->SetBounds(664, 0, 16, 146);
  scroll->Kind = vcl::sbVertical;
  scroll->SetParams(0, 0, 1);
  scroll->SetVisible(false);

  auto* values = d.Panel("pMeasureValues", page, 0, 300, 692, 70);
  auto value = [&](vcl::TWinControl* parent, const std::string& name, const std::string& label,
                   int l, int t) {
    auto* e = d.Make<packs::TAdvEdit>(name, parent);
    e->SetEditType(packs::etFloat);
    e->SetPrecision(3);
    e->SetText("0");
    e->SetBounds(l, t, 90, 22);
    // An empty label means that no caption is attached at all, as for the debug field.
    if (!label.empty()) e->SetLabelCaption(label);
    return e;
  };
  value(values, "aeMeasured", "Measured", 80, 6);
  auto* debug = value(values, "aeDebugInfo", "", 80, 38);
  debug->SetVisible(false);
  value(values, "aeValMeasure", "Value", 260, 6);
  auto label = [&](vcl::TWinControl* parent, const std::string& name, int l, int t) {
    auto* c = d.Make<vcl::TLabel>(name, parent);
    // A VCL label shows its own name until it is given a caption, so the text is cleared until
    // there is a unit to show.
    c->SetCaption("");
    c->SetBounds(l, t, 60, 16);
  };
  label(values, "lUnitsMeasure", 356, 10);
  value(values, "aeValConversion", "Converted", 480, 6);
  label(values, "lUniitsConversion", 576, 10);
  label(values, "lRanged", 480, 34);
  // Covers the single value and the converted value, from 180 to 600, and is hidden until three
  // values are to be shown at once.
  auto* multi = d.Panel("pMultyMeasure", values, 180, 0, 420, 58);
  multi->SetVisible(false);
  // The numbers start at 1 because the name without a number belongs to the single value. The
  // fields are 130 apart, each with its unit label 4 pixels after the edit's 90.
  for (int i = 1; i <= 3; ++i) {
    value(multi, "aeValMeasure" + std::to_string(i), "Axis", 40 + (i - 1) * 130, 6);
    label(multi, "lUnitsMeasure" + std::to_string(i), 134 + (i - 1) * 130, 10);
  }
  auto* scope = d.Panel("pMeasureScope", page, 0, 150, 692, 148);
  f.atsScope = d.Make<packs::TAdvTabSet>("atsScope", scope);
  f.atsScope->SetBounds(0, 0, 692, 22);
  f.atsScope->SetAlign(vcl::alTop);
  // The channels on top and the values at the bottom keep their heights; the log takes the
  // rest of the page, never less than its designed height, and follows every resize.
  adc->SetAlign(vcl::alTop);
  values->SetAlign(vcl::alBottom);
  // The constraints are changed in a local copy, so they take effect only when they are set back
  // on the panel.
  vcl::TSizeConstraints least = scope->Constraints();
  // The height must be read before the panel is aligned to the client area, while it still is the
  // designed 148. Read later, it would fix whatever height the page happened to have.
  least.MinHeight = scope->Height();
  scope->SetConstraints(least);
  scope->SetAlign(vcl::alClient);
}

}  // namespace

// Builds the form in an order that matters: the pages first, then the members that point to them,
// then the page contents, then members found by name, and the event handlers at the end. It moves
// controls such as asgStatusMessages and eeSerialNumber into place, so these must exist
// beforehand. It is meant to run once per form, as a second run would create the same names again.
void TfrmMain::BuildFormDescription() {
  apcMain = new vcl::TPageControl(this);
  apcMain->SetName("apcMain");
  apcMain->SetParent(this);
  apcMain->SetBounds(0, 30, 1000, 420);
  for (const PageItem& p : kPages) {
    auto* sheet = new vcl::TTabSheet(this);
    sheet->SetName(p.name);
    sheet->SetPageControl(apcMain);
    sheet->SetCaption(p.caption);
  }
  // The page functions read these members directly, so they must be set before any page is filled.
  auto sheet = [this](const char* n) { return Find<vcl::TTabSheet>(n); };
  etsDevice = sheet("etsDevice");
  etsReprogramming = sheet("etsReprogramming");
  etsAdditional = sheet("etsAdditional");
  etsCalibration = sheet("etsCalibration");
  etsMeasurement = sheet("etsMeasurement");
  etsAnalog = sheet("etsAnalog");
  etsDigital = sheet("etsDigital");
  etsDAC = sheet("etsDAC");
  etsPulse = sheet("etsPulse");
  etsColwen48Analog = sheet("etsColwen48Analog");
  etsTermoCouples = sheet("etsTermoCouples");
  etsAccelerometer = sheet("etsAccelerometer");
  etsSarvik = sheet("etsSarvik");
  etsManufacturer = sheet("etsManufacturer");

  // One designer serves the whole build and ends with this method; the cursors are needed during
  // construction and not afterwards.
  Designer d(*this);
  // Toolbar: Load and Commit, then the product's tool buttons.
  auto* toolbar = d.Panel("pToolBar", this, 0, 0, 1000, 28);
  // Next free x on the toolbar, advanced by tool with each width plus 2: Load at 4, Commit at 66,
  // the separator at 128 and Scope at 136. Buttons appear in the order of the calls.
  int toolLeft = 4;
  auto tool = [&](vcl::TControl* c, const char* caption, int width) {
    c->SetCaption(caption);
    c->SetBounds(toolLeft, 2, width, 24);
    toolLeft += width + 2;
  };
  // Load runs from its toolbar button; the Inquire button under it is hidden on every page.
  auto* inquire = d.Make<vcl::TButton>("epbInquire", toolbar);
  inquire->SetCaption("Load");
  // Placed at the current position without advancing it, so the visible Load button made next gets
  // the same spot.
  inquire->SetBounds(toolLeft, 2, 60, 24);
  inquire->SetVisible(false);
  tool(d.Make<packs::TAdvToolBarButton>("atbbLoad", toolbar), "Load", 60);
  tool(d.Make<vcl::TButton>("epbCommit", toolbar), "Commit", 60);
  tool(d.Make<packs::TAdvToolBarSeparator>("atbsScope", toolbar), "", 6);
  tool(d.Make<packs::TAdvToolBarButton>("atbbScope", toolbar), "Scope", 60);
  tool(d.Make<packs::TAdvToolBarSeparator>("atbsTableFormula", toolbar), "", 6);
  tool(d.Make<packs::TAdvToolBarButton>("atbbConvTables", toolbar), "Tables", 60);
  tool(d.Make<packs::TAdvToolBarButton>("atbbFormula", toolbar), "Formula", 60);
  tool(d.Make<packs::TAdvToolBarButton>("atbbEditPattern", toolbar), "Patterns", 60);
  tool(d.Make<packs::TAdvToolBarButton>("attbInterface", toolbar), "Interface", 60);
  tool(d.Make<packs::TAdvToolBarSeparator>("atbsExchange", toolbar), "", 6);
  tool(d.Make<packs::TAdvToolBarButton>("atbbExport", toolbar), "Export", 60);
  tool(d.Make<packs::TAdvToolBarButton>("atbbImport", toolbar), "Import", 60);
  tool(d.Make<packs::TAdvToolBarButton>("atbbHelp", toolbar), "Help", 60);

  BuildGeneralPage(*this, d);
  BuildManufacturerPage(*this, d);
  BuildAnalogPage(*this, d);
  BuildDigitalPage(*this, d);
  BuildPulsePage(*this, d);
  BuildDacPage(*this, d);
  BuildColwen48Page(*this, d);
  BuildAccelerometerPage(*this, d);
  BuildThermoPage(*this, d);
  BuildOutputPage(*this, d);
  BuildCalibrationPage(*this, d);
  BuildMeasurementPage(*this, d);

  ToolBarStyler = new packs::TAdvToolBarOfficeStyler(this);
  ToolBarStyler->SetName("AdvToolBarOfficeStyler1");
  // Must exist before the loop, which hands this one styler to each of the popup menus.
  MenuStyler = new packs::TAdvMenuOfficeStyler(this);
  MenuStyler->SetName("AdvMenuOfficeStyler1");
  for (const char* menu : {"apmNodes", "apmScopeAll", "apmFormula"}) {
    auto* m = new packs::TAdvPopupMenu(this);
    m->SetName(menu);
    m->SetMenuStyler(MenuStyler);
  }

  // These lookups need the controls that the page functions have created, and the names have to
  // match the strings used there exactly. The type given to Find must fit the class that was made.
  egbCAN = Find<vcl::TGroupBox>("egbCAN");
  egbData = Find<vcl::TGroupBox>("egbData");
  egbSleep = Find<vcl::TGroupBox>("egbSleep");
  ecbHWVersion = Find<vcl::TComboBox>("ecbHWVersion");
  ecbProductCode = Find<vcl::TComboBox>("ecbProductCode");
  ecbHwRange = Find<vcl::TComboBox>("ecbHwRange");
  eeVendorID = Find<vcl::TEdit>("eeVendorID");
  eeProductCode = Find<vcl::TEdit>("eeProductCode");
  eeRevisionNumber = Find<vcl::TEdit>("eeRevisionNumber");
  eeFirmWareVer = Find<vcl::TEdit>("eeFirmWareVer");
  echbLoadData = Find<vcl::TCheckBox>("echbLoadData");
  ae_SwitchDelay = Find<packs::TAdvEdit>("ae_SwitchDelay");
  btnManualSpeedScan = Find<vcl::TButton>("btnManualSpeedScan");
  // The scan button was created visible with the other controls of the group and is hidden once
  // its member is set.
  btnManualSpeedScan->SetVisible(false);

  // The top of 450 is where the page control ends, at 30 + 420. The status bar and the splitter
  // take their positions from this panel, so it has to come first.
  pStatusMessages = d.Panel("pStatusMessages", this, 0, 450, 1000, 140);
  pStatusMessages->SetAlign(vcl::alBottom);
  asgStatusMessages->SetParent(pStatusMessages);
  asgStatusMessages->SetAlign(vcl::alClient);

  StatusBar = new vcl::TStatusBar(this);
  StatusBar->SetName("StatusBar");
  StatusBar->SetParent(this);
  // Below the message panel, as designed, so that bottom alignment keeps it the lowest.
  StatusBar->SetBounds(0, pStatusMessages->Top() + pStatusMessages->Height(), ClientWidth(), 20);
  StatusBar->SetAlign(vcl::alBottom);
  // Panel 5 is twice as wide as the others, which makes 7 * 90 + 180 = 810 pixels in total.
  for (int i = 0; i < 8; ++i) StatusBar->Panels().Add().Width = i == 5 ? 180 : 90;
  // The splitter above the message panel lets the user give the panel more or less height.
  auto* splitter = d.Make<vcl::TSplitter>("esStatusMesage", this);
  splitter->SetAlign(vcl::alBottom);
  // Ends exactly where the message panel begins, so that bottom alignment keeps it directly above
  // that panel; a splitter resizes the neighbour it touches.
  splitter->SetBounds(0, pStatusMessages->Top() - 3, ClientWidth(), 3);
  // The toolbar on top, the message panel and the bar at the bottom, the pages between them.
  toolbar->SetAlign(vcl::alTop);
  // Client alignment takes what the top and bottom controls leave, so the fixed size given at the
  // start no longer decides the page control's height.
  apcMain->SetAlign(vcl::alClient);

  auto timer = [this](const char* n, unsigned ms) {
    auto* t = new vcl::TTimer(this);
    t->SetName(n);
    // A VCL timer is enabled when created. It is switched off before the interval is set, so that
    // no tick arrives before a handler is attached and the rest of the form is ready.
    t->SetEnabled(false);
    t->SetInterval(ms);
    return t;
  };
  tmrSafetyDelay = timer("tmrSafetyDelay", 100);
  tmrCheckDevices = timer("tmrCheckDevices", 1000);
  tmrUSBDriver = timer("tmrUSBDriver", 20);
  UsbClass1 = new TUsbClass(this);
  UsbClass1->SetName("UsbClass1");
  // Two separate instances of one class, told apart by name, so that each can hold its own data.
  DBCProcess = new TDBCProcess(this);
  DBCProcess->SetName("DBCProcess");
  SVDBCProcess = new TDBCProcess(this);
  SVDBCProcess->SetName("SVDBCProcess");
  sdMain = new vcl::TSaveDialog(this);
  sdMain->SetName("sdMain");
  alMain = new vcl::TActionList(this);
  alMain->SetName("alMain");
  // Creates an action owned by the form with a name and a caption. What it does is attached
  // separately, as for actTabAdd below.
  auto action = [this](const char* n, const char* caption) {
    auto* a = new vcl::TAction(this);
    a->SetName(n);
    a->SetCaption(caption);
    return a;
  };
  actCommit = action("actCommit", "Commit");
  actLoad = action("actLoad", "Load");
  actInterface = action("actInterface", "Interface");
  actNode = action("actNode", "Node");
  actTabAdd = action("actTabAdd", "New tab");
  actSCNewLog = action("actSCNewLog", "Start New Log");
  // The handlers capture the form's pointer. The components that hold them are owned by the form,
  // so they do not outlive it. Each component must have been created before its handler is set
  // here.
  actTabAdd->OnExecute = [this](vcl::TObject* s) { actTabAddExecute(s); };
  atsScope->OnChange = [this](vcl::TObject* s) { atsScopeChange(s); };
  tmrSafetyDelay->SetOnTimer([this](vcl::TObject* s) { tmrSafetyDelayTimer(s); });
  tmrCheckDevices->SetOnTimer([this](vcl::TObject* s) { tmrCheckDevicesTimer(s); });
  tmrUSBDriver->SetOnTimer([this](vcl::TObject* s) { tmrUSBDriverTimer(s); });
  UsbClass1->OnUsbChange = [this](vcl::TObject* s) { UsbClass1UsbChange(s); };
  // The page is selected last, when the pages are filled and their members are set, so the form
  // opens on the general page.
  apcMain->SetActivePage(etsDevice);
  // Controls of further units are added below, each unit from a function of its own.
}
