// The settings form: construction, the adapter tree, candevices.ini, opening and closing the
// adapters, OK/Apply/Cancel and the Event Log page.
#include "CFormSerialCommunication.h"

#include <climits>
#include <memory>

#include "SevrikLink.h"
#include "vcl/IniFiles.h"
#include "vcl/Registry.h"
#include "win/library.h"
#include "vcl/StrUtils.h"
#include "vcl/SysUtils.h"

namespace halcomb {

using vcl::TTreeNode;

// The position in this table is the slot number. It also indexes AdapterTable and
// AdapterInitTable, gives the order of the root nodes and serves as the adapter type, and several
// methods test for fixed slots such as 2, 3, 8 or 10. Entries can't be reordered without changing
// all of these. The names are node texts and keys in candevices.ini too, so renaming one cuts it
// off from saved settings.
const std::array<SlotInfo, kSlotCount> kSlots = {{
    {"CANdo", "Templates\\cando.jpg", false, false, false},
    {"Kvaser Leaf Light HS", "Templates\\kvaser.jpg", false, false, false},
    {"Kvaser Memorator HS/HS", "Templates\\memorator.jpg", true, true, true},
    {"Komodo CAN DUO", "Templates\\komodo.jpg", true, true, true},
    {"J2534", "Templates\\obd2.jpg", false, false, false},
    {"Vector PCMCIA Card", "Templates\\vectorx.jpg", true, true, true},
    {"VectorXL PCMCIA Card", "Templates\\vectorxl.jpg", true, true, true},
    {"ETAS PCMCIA Card", "Templates\\etas.jpg", true, true, true},
    {"Softing Usb2Can", "Templates\\softingusb.jpg", false, false, false},
    {"Softing PCMCIA Card", "Templates\\softingcancard.jpg", true, true, false},
    {"Kvaser Leaf LIN", "Templates\\KvaserLIN.jpg", false, false, false},
}};

namespace {

// The layout of these texts matters: RateOfNode, ChangeRate and Setasdefaultdevice1Click cut them
// at the last colon and count on the blanks beside it and on the " kbs" ending.
constexpr char kChannel0Node[] = " CAN Channel 0 : 500 kbs";
constexpr char kChannel1Node[] = " CAN Channel 1 : 500 kbs";
constexpr char kDevices[] = "DEVICES";
constexpr char kSettings[] = "Settings";

// Empty means that no folder was set; HostProgramFolder then falls back to the program's own
// folder.
std::string g_hostFolder;
AfterCreateFormHookRecord g_afterCreate;

// Slots whose channel node follows the adapter node (one channel, no own channel setting).
bool FollowsAdapter(int slot) { return slot == 0 || slot == 1 || slot == 10; }
// Slots that have no second channel in the file: J2534, Kvaser Leaf Light HS, CANdo, Softing
// Usb2Can.
bool NoSecondChannelKeys(int slot) { return slot == 4 || slot == 1 || slot == 0 || slot == 8; }

std::string Upper(const std::string& s) { return vcl::UpperCase(s); }

// A channel node's rate text: after the last colon, without the trailing " kbs"
// ("... : 125 kbs" gives " 125"); empty for a node without a rate (a J2534 device node).
std::string RateOfNode(const std::string& text) {
  const auto p = text.rfind(':');
  if (p == std::string::npos) return {};
  const std::string r = text.substr(p + 1);
  // A tail shorter than the four characters of " kbs" yields an empty rate, which keeps the
  // subtraction from going below zero.
  return r.size() >= 4 ? r.substr(0, r.size() - 4) : std::string();
}

// Adapter and channel nodes use kChecked for on, while J2534 device nodes use kChosen.
bool IsOnState(int state) { return state == kChecked || state == kChosen; }

// Adds a line per carriage-return-ended piece; a tail without CR is a line too.
void SplitIntoLines(const std::string& text, vcl::TStrings& lines) {
  // "A\rB" gives the lines A and B, "A\r" gives just A, and an empty text adds nothing.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\r') {
      lines.Add(text.substr(start, i - start));
      start = i + 1;
    }
  if (start < text.size()) lines.Add(text.substr(start));
}

// Prepares a query record for GetDeviceInfo. Zeroing it first means that Online reads as 0 when
// the driver fills nothing in.
std::unique_ptr<DeviceInfoRecord> InfoRecord(uint8_t type, int32_t handle) {
  auto rec = std::make_unique<DeviceInfoRecord>();
  std::memset(rec.get(), 0, sizeof *rec);
  rec->AdapterType = type;
  rec->Channel = handle;
  return rec;
}

// Accepts both kinds of slash. A name without a folder comes back whole, and a path that ends in a
// slash gives an empty text.
std::string AfterLastBackslash(const std::string& s) {
  const auto p = s.find_last_of("\\/");
  return p == std::string::npos ? s : s.substr(p + 1);
}

}  // namespace

std::string HostProgramFolder() {
  return g_hostFolder.empty() ? win::GetProgramFolder() : g_hostFolder;
}
void SetHostProgramFolder(const std::string& folder) { g_hostFolder = folder; }
AfterCreateFormHookRecord AfterCreateHook() { return g_afterCreate; }
void SetAfterCreateHook(AfterCreateFormHookRecord hook) { g_afterCreate = hook; }

uint32_t RateTextToBitRate(const std::string& text) {
  const int64_t kbits = vcl::StrToInt(text);
  // Multiplied in 64 bits so that the range check sees the true product. "500" gives 500000; the
  // largest text that passes is "2147483", while "2147484" would exceed a signed 32-bit value and
  // throws.
  const int64_t bits = kbits * 1000;
  if (bits > INT32_MAX || bits < INT32_MIN)
    throw vcl::EConvertError("'" + text + "' is not a valid integer value");
  return static_cast<uint32_t>(static_cast<int32_t>(bits));
}

std::string DeviceInfoTextOf(const DeviceInfoRecord& rec) {
  switch (rec.AdapterType) {
    case 1:
    case 2:
    case 13:
    case 3:
    case 5:
    case 7: {
      // Families that put a 16-bit big-endian length before the text.
      const std::string_view t = orv::DeviceInfoText(rec);
      // The length is bounded by the size of the view, and the result is a copy that doesn't
      // depend on the lifetime of the record.
      return std::string(t.substr(0, orv::BoundedLength(t.data(), t.size())));
    }
    default:
      return std::string(orv::DeviceInfoPlainText(rec));
  }
}

// ------------------------------------------------------------------------------ construction

TFormSerialCommunication::TFormSerialCommunication(vcl::TComponent* owner) : vcl::TForm(owner) {
  SetName("FormSerialCommunication");
  SetCaption("Settings");
  // The controls have to exist before the form's events can run, since FormCreate fills TreeView1
  // and FormShow uses the page control, buttons and timer.
  BuildControls();
  OnCreate = [this](vcl::TObject* s) { FormCreate(s); };
  OnShow = [this](vcl::TObject* s) { FormShow(s); };
  OnCloseQuery = [this](vcl::TObject* s, bool& c) { FormCloseQuery(s, c); };
  OnDestroy = [this](vcl::TObject* s) { FormDestroy(s); };
}

TFormSerialCommunication::~TFormSerialCommunication() {
  // The adapters are closed even when the form is freed without its destroy event; the base
  // classes free the controls later, when this part of the form no longer exists.
  FormDestroy(this);
  // These handlers hold a pointer to this form. Left in place, a selection change or timer tick
  // during the later teardown would call into an object that is already gone.
  OnDestroy = nullptr;
  TreeView1->OnChanging = nullptr;
  TreeView1->OnChange = nullptr;
  TreeView1->OnCustomDrawItem = nullptr;
  RefreshTimer->SetOnTimer(nullptr);
}

void TFormSerialCommunication::BuildControls() {
  using namespace vcl;
  // Creating a control with the form as owner makes the form free it, so nothing here is deleted
  // by hand. Tab sheets pass no parent because SetPageControl attaches them.
  auto named = [](auto* c, const char* name, TWinControl* parent) {
    c->SetName(name);
    if (parent) c->SetParent(parent);
    return c;
  };
  PageControl1 = named(new TPageControl(this), "PageControl1", this);
  TabSheetCommSettings = named(new TTabSheet(this), "TabSheetCommSettings", nullptr);
  TabSheetCommSettings->SetPageControl(PageControl1);
  TabSheetCommSettings->SetCaption("Communication");
  TabSheetCommSettings->OnShow = [this](TObject* s) { TabSheetCommSettingsShow(s); };
  TabSheetEventLog = named(new TTabSheet(this), "TabSheetEventLog", nullptr);
  TabSheetEventLog->SetPageControl(PageControl1);
  TabSheetEventLog->SetCaption("Event Log");
  TabSheetSD = named(new TTabSheet(this), "TabSheetSD", nullptr);
  TabSheetSD->SetPageControl(PageControl1);
  TabSheetSD->SetCaption("SD Card");
  TabSheetSD->SetTabVisible(false);

  PanelDevices = named(new TPanel(this), "PanelDevices", TabSheetCommSettings);
  PanelDevices->SetCaption("Communication Devices");
  TreeView1 = named(new TTreeView(this), "TreeView1", PanelDevices);
  TreeView1->Hint =
      "Select channel and use popup menu to set default CAN device or change baud rate";
  TreeView1->ShowHint = true;
  // Node texts are compared with slot names and parsed for rates, so editing them in place would
  // break the lookup and the saved settings.
  TreeView1->ReadOnly = true;
  Image1 = named(new TImage(this), "Image1", PanelDevices);
  Memo1 = named(new TMemo(this), "Memo1", PanelDevices);
  Memo1->Font().SetName("Courier");
  // Stays hidden; AddPassThruDevices adds an item to it for every J2534 device it puts in the
  // tree.
  PassThruComboBox = named(new TComboBox(this), "PassThruComboBox", PanelDevices);
  PassThruComboBox->SetVisible(false);

  ListBoxMsg = named(new TListBox(this), "ListBoxMsg", TabSheetEventLog);
  cbLog = named(new TCheckBox(this), "cbLog", TabSheetEventLog);
  cbLog->SetCaption("Log Enabled");
  cbLog->SetChecked(true);
  bttnClear = named(new TButton(this), "bttnClear", TabSheetEventLog);
  bttnClear->SetCaption("C&lear");
  bttnSave = named(new TButton(this), "bttnSave", TabSheetEventLog);
  bttnSave->SetCaption("Save Log");
  bttnClose = named(new TButton(this), "bttnClose", TabSheetEventLog);
  bttnClose->SetCaption("&Close");
  bttnClose->SetVisible(false);

  PanelBottom = named(new TPanel(this), "PanelBottom", this);
  LabelDefault = named(new TLabel(this), "LabelDefault", PanelBottom);
  LabelDefault->SetCaption("Default device");
  DefaultCANDevice = named(new TLabel(this), "DefaultCANDevice", PanelBottom);
  DefaultCANDevice->Hint = "Select channel and popup menu to set default CAN device.";
  DefaultCANDevice->ShowHint = true;
  DefaultCANDevice->SetCaption(kNotSelected);
  BitBtnApply = named(new TButton(this), "BitBtnApply", PanelBottom);
  BitBtnApply->SetCaption("Apply");
  bttnOK = named(new TButton(this), "bttnOK", PanelBottom);
  bttnOK->SetCaption("OK");
  // A modal result ends the ShowModal call in OpenAdapters. BitBtnApply has none, so applying
  // keeps the window open.
  bttnOK->ModalResult = mrOk;
  bttnCancel = named(new TButton(this), "bttnCancel", PanelBottom);
  bttnCancel->SetCaption("&Cancel");
  bttnCancel->ModalResult = mrCancel;
  BitBtnOk = named(new TButton(this), "BitBtnOk", this);
  BitBtnOk->SetCaption("OK");

  AdvPopupMenu1 = new TPopupMenu(this);
  AdvPopupMenu1->SetName("AdvPopupMenu1");
  // Items without a parent go to the top level of the popup menu, the others into the submenu of
  // their parent.
  auto item = [this](const char* name, const char* caption, TMenuItem* parent) {
    auto* m = new TMenuItem(this);
    m->SetName(name);
    m->SetCaption(caption);
    if (parent)
      parent->Add(m);
    else
      AdvPopupMenu1->Items()->Add(m);
    return m;
  };
  Setasdefaultdevice1 = item("Setasdefaultdevice1", "Set as default device", nullptr);
  Changebaudrate1 = item("Changebaudrate1", "Change baud rate", nullptr);
  // The blanks in these captions only align them. The click handlers pass the bare number to
  // ChangeRate and don't read the caption.
  N1000kbs1 = item("N1000kbs1", "1000 kbs", Changebaudrate1);
  N500kbs1 = item("N500kbs1", " 500 kbs", Changebaudrate1);
  N250kbs2 = item("N250kbs2", " 250 kbs", Changebaudrate1);
  N125kbs1 = item("N125kbs1", " 125 kbs", Changebaudrate1);
  N100kbs2 = item("N100kbs2", " 100 kbs", Changebaudrate1);
  N50kbs2 = item("N50kbs2", "  50 kbs", Changebaudrate1);
  N10kbs2 = item("N10kbs2", "  10 kbs", Changebaudrate1);
  TreeView1->SetPopupMenu(AdvPopupMenu1);

  SaveDialog1 = new TSaveDialog(this);
  SaveDialog1->SetName("SaveDialog1");
  SaveDialog1->Title = "Save Event Log As";
  SaveDialog1->DefaultExt = "log";
  SaveDialog1->FileName = "error";
  SaveDialog1->Filter = "Log File [*.log]|log";
  OpenDialog1 = new TOpenDialog(this);
  OpenDialog1->SetName("OpenDialog1");

  // Timers are created stopped. FormShow starts RefreshTimer, which then updates the information
  // panel every two seconds.
  auto timer = [this](const char* name, unsigned ms) {
    auto* t = new TTimer(this);
    t->SetName(name);
    t->SetEnabled(false);
    t->SetInterval(ms);
    return t;
  };
  RefreshTimer = timer("RefreshTimer", 2000);
  Timer1 = timer("Timer1", 400);
  TimerProgress = timer("TimerProgress", 1000);
  TimerEndReprogramming = timer("TimerEndReprogramming", 3000);

  // Handlers bound as the form resource binds them.
  TreeView1->OnClick = [this](TObject* s) { TreeView1Click(s); };
  TreeView1->OnKeyDown = [this](TObject* s, Word& k, TShiftState sh) {
    TreeView1KeyDown(s, k, sh);
  };
  TreeView1->OnDblClick = [this](TObject* s) { TreeView1DblClick(s); };
  TreeView1->OnChanging = [this](TObject* s, TTreeNode* n, bool& a) { TreeView1Changing(s, n, a); };
  TreeView1->OnChange = [this](TObject* s, TTreeNode* n) { TreeView1Change(s, n); };
  TreeView1->OnCustomDrawItem = [this](TTreeView* s, TTreeNode* n, TCustomDrawState st, bool& d) {
    TreeView1CustomDrawItem(s, n, st, d);
  };
  // OnClick and OnDblClick carry no coordinates, so the last press is kept for the hit test in
  // HandleTreeClick and for placing the popup menu.
  TreeView1->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int x, int y) {
    lastMouse_ = {x, y};
  };
  AdvPopupMenu1->OnPopup = [this](TObject* s) { AdvPopupMenu1Popup(s); };
  Setasdefaultdevice1->OnClick = [this](TObject* s) { Setasdefaultdevice1Click(s); };
  N1000kbs1->OnClick = [this](TObject* s) { N1000kbs1Click(s); };
  N500kbs1->OnClick = [this](TObject* s) { N500kbs1Click(s); };
  N250kbs2->OnClick = [this](TObject* s) { N250kbs2Click(s); };
  N125kbs1->OnClick = [this](TObject* s) { N125kbs1Click(s); };
  N100kbs2->OnClick = [this](TObject* s) { N100kbs2Click(s); };
  N50kbs2->OnClick = [this](TObject* s) { N50kbs2Click(s); };
  N10kbs2->OnClick = [this](TObject* s) { N10kbs2Click(s); };
  RefreshTimer->SetOnTimer([this](TObject* s) { RefreshTimerTimer(s); });
  TimerProgress->SetOnTimer([this](TObject* s) { TimerProgressTimer(s); });
  PageControl1->OnChange = [this](TObject* s) { PageControlChange(s); };
  bttnOK->OnClick = [this](TObject* s) { BitBtnOkClick(s); };
  BitBtnOk->OnClick = [this](TObject* s) { BitBtnOkClick(s); };
  BitBtnApply->OnClick = [this](TObject* s) { BitBtnApplyClick(s); };
  bttnCancel->OnClick = [this](TObject* s) { bttnCancelClick(s); };
  bttnSave->OnClick = [this](TObject* s) { bttnSaveClick(s); };
  bttnClear->OnClick = [this](TObject* s) { bttnClearClick(s); };
  bttnClose->OnClick = [this](TObject* s) { bttnCloseClick(s); };
}

// Fills the tree with one root per slot, in slot order. SaveAdapterSettings relies on that order,
// because it takes the position of a root as its slot number. Nothing is ticked here; the saved
// state arrives with ReadSettingsAndOpen.
void TFormSerialCommunication::FormCreate(vcl::TObject*) {
  DefaultIdx = kNoSlot;
  SelectedSlot = kNoSlot;
  auto& items = TreeView1->Items();
  for (int s = 0; s < kSlotCount; ++s) {
    AdapterTable[s].Name = kSlots[s].name;
    AdapterTable[s].AdapterType = s;
    TTreeNode* node = items.Add(nullptr, kSlots[s].name);
    node->StateIndex = kUnchecked;
    // J2534 has one level more than the other slots: root, device, channel. Its devices come from
    // the registry.
    if (s == kSlotJ2534) {
      AddPassThruDevices(node);
      continue;
    }
    items.AddChild(node, kChannel0Node)->StateIndex = kUnchecked;
    if (kSlots[s].twoChannels) items.AddChild(node, kChannel1Node)->StateIndex = kUnchecked;
  }
  // Called last, so the hook finds the tree complete.
  if (const AfterCreateFormHookRecord hook = AfterCreateHook(); hook.code)
    hook.code(hook.data, static_cast<vcl::TCustomForm*>(this));
}

// ------------------------------------------------------------------------------ J2534 devices

void TFormSerialCommunication::AddPassThruDevices(TTreeNode* j2534) {
  // Collects the J2534 devices from two registry branches, version 02.02 first and 04.04 after it.
  // For each device PassThruRegistry, the combo box and the tree grow by one entry in the same
  // order. ShowAdapterInfo depends on this when it uses a device node's position as an index into
  // PassThruRegistry.
  auto& items = TreeView1->Items();
  auto addDevice = [&](const std::string& text) {
    TTreeNode* dev = items.AddChild(j2534, text);
    // Devices start as kNotChosen rather than kUnchecked, which is how ToggleTreeViewChecks tells
    // them from adapters and channels.
    dev->StateIndex = kNotChosen;
    items.AddChild(dev, kChannel0Node)->StateIndex = kUnchecked;
  };
  vcl::TRegistry reg(win::KEY_READ);
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  const std::string top2 = "SOFTWARE\\PassThruSupport";
  if (reg.OpenKeyReadOnly("\\" + top2)) {
    vcl::TStringList vendors;
    reg.GetKeyNames(vendors);
    std::string manufacturer;
    for (int i = 0; i < vendors.Count(); ++i) {
      const std::string v = vendors[i];
      vcl::TRegistry key(win::KEY_READ);
      key.SetRootKey(win::HKEY_LOCAL_MACHINE);
      if (key.OpenKeyReadOnly("\\" + top2 + "\\" + v) && key.ValueExists("Name"))
        manufacturer = key.ReadString("Name");
      const std::string path = top2 + "\\" + v + "\\Devices\\Device1";
      // The leading backslash makes the path start at the root key; without it the open would be
      // relative to the vendor key opened just above. A vendor without a Device1 key adds no
      // device.
      if (!key.OpenKeyReadOnly("\\" + path)) continue;
      PassThruRegistryEntry e;
      // Stored without the leading backslash, which GetPassThruSupportedProtocols puts in front
      // when it opens the key.
      e.Key = path;
      e.Manufacturer = manufacturer;
      e.Version = 2;
      PassThruRegistry.push_back(e);
      PassThruComboBox->Items().Add(key.ReadString("Name") + " (v.02.02)");
      addDevice(manufacturer + " (v.02.02)");
    }
  }
  // In this branch the device values lie directly under each subkey, so there is no
  // Devices\Device1 step, and the subkey's name is taken as the manufacturer.
  const std::string top4 = "SOFTWARE\\PassThruSupport.04.04";
  if (reg.OpenKeyReadOnly("\\" + top4)) {
    vcl::TStringList devices;
    reg.GetKeyNames(devices);
    for (int i = 0; i < devices.Count(); ++i) {
      const std::string d = devices[i];
      vcl::TRegistry key(win::KEY_READ);
      key.SetRootKey(win::HKEY_LOCAL_MACHINE);
      if (!key.OpenKeyReadOnly("\\" + top4 + "\\" + d)) continue;
      const std::string n = key.ReadString("Name");
      PassThruRegistryEntry e;
      e.Key = top4 + "\\" + d;
      e.Manufacturer = d;
      e.Version = 4;
      PassThruRegistry.push_back(e);
      PassThruComboBox->Items().Add(n + " (v.04.04)");
      addDevice(n + " (v.04.04)");
    }
  }
}

// Returns a description of the device, not a list of protocols, as lines ended by carriage returns
// for SplitIntoLines. It also stores the device's driver path in PassThruLibrary, which
// SaveAdapterSettings writes and InitialiseAdapters hands to the driver. A bad index or an
// unreadable key gives an empty text and leaves PassThruLibrary alone.
std::string TFormSerialCommunication::GetPassThruSupportedProtocols(int index) {
  if (index < 0 || index >= static_cast<int>(PassThruRegistry.size())) return {};
  const PassThruRegistryEntry& e = PassThruRegistry[static_cast<std::size_t>(index)];
  vcl::TRegistry key(win::KEY_READ);
  key.SetRootKey(win::HKEY_LOCAL_MACHINE);
  if (!key.OpenKeyReadOnly("\\" + e.Key)) {
    vcl::ShowMessage("Error reading Passthru device Registry entries");
    return {};
  }
  const std::string library = key.ReadString("FunctionLibrary");
  std::string text = "Manufacturer  : " + e.Manufacturer + "\r";
  text += "Device Name   : " + key.ReadString("Name") + "\r";
  text += "Config. App.  : " + AfterLastBackslash(key.ReadString("ConfigApplication")) + "\r";
  text += "Driver        : " + AfterLastBackslash(library) + "\r";
  // The full path is kept here, although the text above shows just the file name.
  PassThruLibrary = library;
  return text;
}

// ------------------------------------------------------------------------------ tree helpers

TTreeNode* TFormSerialCommunication::FindAdapterNode(const std::string& name) const {
  // Compares root texts without regard to case and returns null when none matches.
  const std::string wanted = Upper(name);
  for (TTreeNode* n : TreeView1->Items().Roots())
    if (Upper(n->Text()) == wanted) return n;
  return nullptr;
}

// Climbs from a channel or device to its root and matches that text with the slot names. A null
// node or an unknown root gives -1, which callers must test before indexing a table.
int TFormSerialCommunication::SlotOfNode(TTreeNode* node) const {
  while (node && node->Parent()) node = node->Parent();
  if (!node) return -1;
  for (int s = 0; s < kSlotCount; ++s)
    if (node->Text() == kSlots[s].name) return s;
  return -1;
}

// ------------------------------------------------------------------------------ settings file

std::string TFormSerialCommunication::SettingsFileName() const {
  return vcl::IncludeTrailingPathDelimiter(HostProgramFolder()) + "ini" + vcl::PathDelim +
         "candevices.ini";
}

// Loads candevices.ini into AdapterTable, carries the state over to the tree and then opens the
// adapters. With renameChannels the saved rates also replace those in the channel texts.
// Exceptions pass through; OpenAdapters and LoadAdapterSettings turn them into false.
void TFormSerialCommunication::ReadSettingsAndOpen(bool renameChannels) {
  EnabledCount = 0;
  vcl::TIniFile ini(SettingsFileName());
  DefaultCANDevice->SetCaption(ini.ReadString(kSettings, "Default CAN Device", kNotSelected));
  PassThruProtocol = ini.ReadInteger(kSettings, "PassThru Communication protocol", 6);
  DefaultIdx = static_cast<uint8_t>(ini.ReadInteger(kSettings, "Default CAN Idx", 255));
  const std::string deflt = DefaultCANDevice->Caption();
  for (int s = 0; s < kSlotCount; ++s) {
    AdapterEntry& a = AdapterTable[s];
    const std::string name = kSlots[s].name;
    a.Name = name;
    a.Active = ini.ReadString(kDevices, name, "");
    // The file counts channels from 1 and the program from 0: "Channel_1" belongs to Channel0 and
    // the node "CAN Channel 0".
    a.Channel0 = ini.ReadString(kDevices, name + " Channel_1", "");
    a.Channel1 = ini.ReadString(kDevices, name + " Channel_2", "");
    a.Rate0 = ini.ReadString(kDevices, name + " Channel_1_Rate", "");
    a.Rate1 = ini.ReadString(kDevices, name + " Channel_2_Rate", "");
    a.AdapterType = s;
    TTreeNode* node = FindAdapterNode(name);
    if (!node) continue;
    const bool on = a.Active == kOn;
    if (s == kSlotJ2534) {
      PassThruDeviceName = ini.ReadString(kSettings, "PassThru Device Name", "");
      for (int i = 0; i < node->Count(); ++i) {
        TTreeNode* dev = node->Item(i);
        // The saved name is the whole node text, version suffix included, so the 02.02 and 04.04
        // entries of one device stay distinct. The first match ends the search.
        if (dev->Text() != PassThruDeviceName) continue;
        dev->StateIndex = kChosen;
        if (TTreeNode* ch = dev->getFirstChild()) {
          ch->StateIndex = kChecked;
          if (renameChannels) ch->SetText(" CAN Channel 0 : " + a.Rate0 + " kbs");
        }
        if (PassThruDeviceName + " , CAN Channel 0" == deflt) {
          TreeView1->SetSelected(dev);
          dev->Expand(false);
        }
        break;
      }
      // The root's tick comes from the slot's own key, whether or not the saved device was found.
      node->StateIndex = on ? kChecked : kUnchecked;
      continue;
    }
    TTreeNode* first = node->getFirstChild();
    if (renameChannels && first && !a.Rate0.empty())
      first->SetText(" CAN Channel 0 : " + a.Rate0 + " kbs");
    node->StateIndex = on ? kChecked : kUnchecked;
    if (on) node->Expand(false);
    // With a single channel the node's tick copies the adapter's. The Channel_1 key still counts
    // for opening, since InitialiseAdapters reads a.Channel0 and not the tree.
    if (FollowsAdapter(s)) {
      if (first) first->StateIndex = node->StateIndex;
    } else if (s == 8) {
      if (first) first->StateIndex = a.Channel0 == kOn ? kChecked : kUnchecked;
    } else {
      if (first) first->StateIndex = a.Channel0 == kOn ? kChecked : kUnchecked;
      TTreeNode* second = first ? first->getNextSibling() : nullptr;
      if (second) {
        if (renameChannels && !a.Rate1.empty())
          second->SetText(" CAN Channel 1 : " + a.Rate1 + " kbs");
        second->StateIndex = a.Channel1 == kOn ? kChecked : kUnchecked;
      }
    }
    // Only slot 2 has its default channel selected here; the J2534 branch above does the same for
    // a default device.
    if (s == 2 && on) {
      if (deflt == name + " , CAN Channel 0")
        TreeView1->SetSelected(first);
      else if (deflt == name + " , CAN Channel 1")
        TreeView1->SetSelected(node->GetLastChild());
    }
  }
  // These reads have to follow the selections above. Selecting a device can run ShowAdapterInfo,
  // which replaces PassThruLibrary with the path from the registry, and InitialiseAdapters must
  // get the saved one.
  PassThruDeviceName = ini.ReadString(kSettings, "PassThru Device Name", "");
  PassThruLibrary = ini.ReadString(kSettings, "PassThru Device Library", "");
  InitialiseAdapters();
}

// Starts the adapters from the saved settings. The return value says only that no exception
// occurred: it is true even when an adapter failed to open or the user cancelled the dialog.
bool TFormSerialCommunication::OpenAdapters() {
  try {
    ReadSettingsAndOpen(true);
    // EnabledCount holds the slots switched on in the settings, not those that opened, so a failed
    // adapter doesn't bring up the dialog.
    if (EnabledCount == 0) ShowModal();
    return true;
  } catch (...) {
    return false;
  }
}

// Also opens the adapters, in spite of its name. It differs from OpenAdapters in leaving the
// channel texts as they are and never showing the dialog.
bool TFormSerialCommunication::LoadAdapterSettings() {
  try {
    ReadSettingsAndOpen(false);
    return true;
  } catch (...) {
    return false;
  }
}

// Writes the state of the tree to candevices.ini and to AdapterTable at the same time. ApplyOrOk
// can therefore call InitialiseAdapters right afterwards without reading the file again.
void TFormSerialCommunication::SaveAdapterSettings() {
  vcl::TIniFile ini(SettingsFileName());
  std::string chosenDevice;
  int p = 0;
  for (TTreeNode* node : TreeView1->Items().Roots()) {
    if (p >= kSlotCount) break;
    AdapterEntry& a = AdapterTable[p];
    const std::string S = node->Text();
    const int slot = p++;
    auto write = [&](const std::string& key, const std::string& v) {
      ini.WriteString(kDevices, key, v);
    };
    if (node->StateIndex == kChecked) {
      // The node whose children are the channels: the adapter itself, or for J2534 the chosen
      // device.
      TTreeNode* parent = node;
      if (slot == kSlotJ2534) {
        for (int i = 0; i < node->Count(); ++i)
          if (node->Item(i)->StateIndex == kChosen) {
            parent = node->Item(i);
            chosenDevice = parent->Text();
            a.Channel0 = kOn;
            write(S + " Channel_1", kOn);
            break;
          }
      }
      a.Active = kOn;
      write(S, kOn);
      // If J2534 is ticked without a chosen device, this child is a device node instead of a
      // channel. It is in state kNotChosen, so Channel_1 is written as off, and a text without a
      // colon gives an empty rate that becomes "500" below.
      TTreeNode* c = parent->getFirstChild();
      if (c) {
        a.Rate0 = RateOfNode(c->Text());
        if (IsOnState(c->StateIndex)) {
          a.Channel0 = kOn;
          write(S + " Channel_1", kOn);
        } else {
          a.Channel0 = kOff;
          write(S + " Channel_1", kOff);
        }
      }
      TTreeNode* c2 = c ? c->getNextSibling() : nullptr;
      // The slot test also covers J2534 without a chosen device, where the sibling would be
      // another device and not a second channel.
      if (!NoSecondChannelKeys(slot) && c2) {
        a.Rate1 = RateOfNode(c2->Text());
        if (c2->StateIndex == kChecked) {
          a.Channel1 = kOn;
          write(S + " Channel_2", kOn);
        } else {
          a.Channel1 = kOff;
          write(S + " Channel_2", kOff);
        }
      }
    } else {
      // The rates are left alone here and still written below, so switching an adapter off doesn't
      // lose them.
      a.Active = kOff;
      a.Channel0 = kOff;
      write(S, kOff);
      write(S + " Channel_1", kOff);
      if (!NoSecondChannelKeys(slot)) {
        a.Channel1 = kOff;
        write(S + " Channel_2", kOff);
      }
    }
    // A missing rate becomes 500, so RateTextToBitRate gets a number when the slot is opened.
    if (a.Rate0.empty()) a.Rate0 = "500";
    if (a.Rate1.empty()) a.Rate1 = "500";
    write(S + " Channel_1_Rate", a.Rate0);
    // Slot 10 can receive a Channel_2 key above when it is off, but it has no second rate.
    if (!NoSecondChannelKeys(slot) && slot != 10) write(S + " Channel_2_Rate", a.Rate1);
  }
  ini.WriteString(kSettings, "PassThru Device Library", PassThruLibrary);
  ini.WriteInteger(kSettings, "PassThru Communication protocol", PassThruProtocol);
  // Stays empty unless J2534 is ticked and has a chosen device, so unticking J2534 also clears the
  // saved device name.
  ini.WriteString(kSettings, "PassThru Device Name", chosenDevice);
  ini.WriteString(kSettings, "Default CAN Device", DefaultCANDevice->Caption());
  ini.WriteInteger(kSettings, "Default CAN Idx", DefaultIdx);
}

// ------------------------------------------------------------------------------ opening

void TFormSerialCommunication::StatusText(const std::string& text, int32_t status) {
  // Without a listener the text is dropped. The pointer is valid only during the call, so a
  // listener has to copy what it wants to keep.
  if (OnStatusText) OnStatusText(text.c_str(), status);
}

// Runs after DR_Init_Device has accepted the slot's record. It reads the channel's handle from
// that record, sets Init0 or Init1 for the information panel and sends a status line with code 0
// for not initialized, 1 for online or 3 for offline. The name parameter is the device name for
// J2534.
void TFormSerialCommunication::ReportChannel(int s, int channel, const std::string& name) {
  AdapterEntry& a = AdapterTable[s];
  AdapterInitRecord& I = AdapterInitTable[s];
  const int32_t handle = channel == 0 ? orv::ByValue(I.Channel1) : orv::ByValue(I.Channel2);
  uint8_t& init = channel == 0 ? a.Init0 : a.Init1;
  const std::string label = channel == 0 ? ". Channel 0" : ". Channel 1";
  // This handle value marks a channel that did not open, even though the init call as a whole
  // succeeded.
  if (handle == 65535) {
    // Texts kept verbatim (channel 1's lacks the full stop).
    StatusText(a.Name +
                   (channel == 0 ? ". Channel 0 NOT Initialized." : ". Channel 1 NOT Initialized") +
                   "  ",
               0);
    init = 0;
    if (channel == 0) I.SubMode = 0;
    return;
  }
  auto info = InfoRecord(I.AdapterType, handle);
  if (Sevrik().GetDeviceInfo(info.get())) {
    if (info->Online)
      StatusText(name + label + " - ONLINE." + " ", 1);
    else
      StatusText(name + label + " - OFFLINE." + " ", 3);
    init = 1;
  }
}

// Opens the slots that AdapterTable marks as on, in slot order, and reports each result through
// StatusText. A slot that is on counts in EnabledCount before anything is opened, so the count
// stays the same if the driver refuses it.
void TFormSerialCommunication::InitialiseAdapters() {
  EnabledCount = 0;
  for (int s = 0; s < kSlotCount; ++s) {
    AdapterEntry& a = AdapterTable[s];
    AdapterInitRecord& I = AdapterInitTable[s];
    I.SubMode = 0;
    if (a.Active != kOn) continue;
    ++EnabledCount;
    I.AdapterType = static_cast<uint8_t>(a.AdapterType);
    // SubMode stays 1 only if channel 1 is wanted: both channels give 1, channel 0 alone gives 0.
    I.SubMode = 1;
    const bool want0 = a.Channel0 == kOn, want1 = a.Channel1 == kOn;
    if (want0) {
      // 0 requests the channel and -1 leaves it out. ReportChannel later reads the handle from
      // this same field.
      I.Channel1 = 0;
      // Runs before the try block below, so a rate that doesn't convert ends the whole pass and
      // not just this slot.
      I.BitRate1 = RateTextToBitRate(a.Rate0);
    } else {
      I.Channel1 = -1;
    }
    if (want1) {
      I.Channel2 = 0;
      I.BitRate2 = RateTextToBitRate(a.Rate1);
    } else {
      I.Channel2 = -1;
      I.SubMode = 0;
    }
    // A slot that is on but has no channel counts as enabled and is not opened.
    if (!want0 && !want1) continue;
    try {
      if (s == kSlotJ2534) {
        // The driver keeps room for 255 characters and the zero; a longer path is not handed on.
        if (PassThruLibrary.size() > 255) {
          StatusText(a.Name + " NOT Initialized." + "  ", 0);
          continue;
        }
        // The driver needs the path of the device library before DR_Init_Device opens the slot.
        Sevrik().ReceivePassThruDriverName(PassThruLibrary.c_str());
      }
      if (!Sevrik().DR_Init_Device(&I)) {
        StatusText(a.Name + " NOT Initialized." + "  ", 0);
        continue;
      }
      const std::string name = s == kSlotJ2534 ? PassThruDeviceName : a.Name;
      // Slot 3 reports channel 0 even when it wasn't requested; the other slots just clear the
      // flag.
      if (s == 3 || want0)
        ReportChannel(s, 0, name);
      else
        a.Init0 = 0;
      if (!want1) {
        a.Init1 = 0;
        continue;
      }
      ReportChannel(s, 1, a.Name);
    } catch (...) {
      // A failure while opening one slot ends that slot only.
    }
  }
}

// ------------------------------------------------------------------------------ closing

void TFormSerialCommunication::FormDestroy(vcl::TObject*) {
  // Both the destroy event and the destructor come here, and the flag makes the second call do
  // nothing.
  if (closingDone_) return;
  closingDone_ = true;
  // Stopped before the adapters are closed, so that no refresh queries one of them afterwards.
  RefreshTimer->SetEnabled(false);
  // The entry is tested because it can be unset, in which case there is nothing to call.
  if (!Sevrik().CloseDevice) return;
  for (int s = 0; s < kSlotCount; ++s)
    if (AdapterTable[s].Active == kOn)
      Sevrik().CloseDevice(static_cast<uint8_t>(AdapterTable[s].AdapterType));
}

// ------------------------------------------------------------------------------ OK, Apply, Cancel

void TFormSerialCommunication::ApplyOrOk(bool ok) {
  // Saving comes first because it brings AdapterTable in line with the tree, and
  // InitialiseAdapters opens from that table.
  SaveAdapterSettings();
  InitialiseAdapters();
  // With nothing enabled, OK also moves the focus to the first adapter and reports it; otherwise
  // only Apply returns the focus to the tree.
  if (EnabledCount == 0) {
    TreeView1->SetSelected(TreeView1->Items().GetFirstNode());
    FocusTree();
    StatusText("There is not selected CAN device!", 0);
  }
  Memo1->Lines().Clear();
  if (!ok) FocusTree();
}

void TFormSerialCommunication::FocusTree() {
  // Only a shown window takes the focus (OK may run while the window is hidden).
  if (TreeView1->CanFocus()) TreeView1->SetFocus();
}

void TFormSerialCommunication::BitBtnOkClick(vcl::TObject*) { ApplyOrOk(true); }
void TFormSerialCommunication::BitBtnApplyClick(vcl::TObject*) { ApplyOrOk(false); }

void TFormSerialCommunication::bttnCancelClick(vcl::TObject*) {
  // Takes the ticks, default device and table back from the file. This opens the adapters again as
  // well, this time with the saved settings.
  LoadAdapterSettings();
  Hide();
}

void TFormSerialCommunication::FormShow(vcl::TObject*) {
  PageControl1->SetActivePage(TabSheetCommSettings);
  bttnCancel->SetEnabled(true);
  bttnOK->SetEnabled(true);
  RefreshTimer->SetEnabled(true);
  const std::string deflt = DefaultCANDevice->Caption();
  // GetNext walks the whole tree, children included, and nodes that aren't ticked are passed over.
  for (TTreeNode* n = TreeView1->Items().GetFirstNode(); n; n = n->GetNext()) {
    if (n->StateIndex != kChecked) continue;
    if (n->Level() == 0 && n->Text() == kSlots[kSlotJ2534].name) {
      bool found = false;
      // Device nodes are kChosen or kNotChosen and never kChecked, so the outer loop would skip
      // them; they are searched here from their root.
      for (int i = 0; i < n->Count(); ++i)
        if (n->Item(i)->Text() == deflt) {
          TreeView1->SetSelected(n->Item(i));
          found = true;
          break;
        }
      if (found) break;
      continue;
    }
    if (n->Text() == deflt) {
      TreeView1->SetSelected(n);
      break;
    }
  }
  FocusTree();
}

void TFormSerialCommunication::FormCloseQuery(vcl::TObject*, bool& canClose) {
  // No refresh is needed while the window is closed; FormShow starts the timer again.
  RefreshTimer->SetEnabled(false);
  canClose = true;
}

// ------------------------------------------------------------------------------ information panel

void TFormSerialCommunication::ShowAdapterInfo(TTreeNode* node) {
  // Fills the picture and the memo for the slot that the node belongs to, asking the driver anew
  // on every call. It runs when the selection changes and on each tick of RefreshTimer. It has two
  // effects beyond the display: SelectedSlot is set for Setasdefaultdevice1Click, and for a J2534
  // device PassThruLibrary is replaced by that device's driver path.
  if (!node) return;
  const int s = SlotOfNode(node);
  if (s < 0) return;
  Memo1->Lines().Clear();
  const AdapterEntry& a = AdapterTable[s];
  const std::string folder = vcl::IncludeTrailingPathDelimiter(HostProgramFolder());
  auto picture = [&](bool protect) {
    if (!protect) {
      Image1->Picture().LoadFromFile(folder + kSlots[s].picture);
      return;
    }
    try {
      Image1->Picture().LoadFromFile(folder + kSlots[s].picture);
    } catch (...) {
      // A missing picture leaves the old one.
    }
  };
  std::string text;
  bool available = false;
  uint8_t online = 0;
  if (s == kSlotJ2534) {
    picture(false);
    if (node->Level() == 0) {
      text = "There is no selected PassThru Device.";
    } else {
      // A channel node lies one level below its device, so its parent is taken.
      TTreeNode* dev = node->Level() == 1 ? node : node->Parent();
      // The device's position under the root equals its index in PassThruRegistry, as
      // AddPassThruDevices adds to both together.
      text = GetPassThruSupportedProtocols(dev->Index());
      available = !text.empty();
    }
    auto info = InfoRecord(kSlotJ2534, 0);
    Sevrik().GetDeviceInfo(info.get());
    online = info->Online;
  } else {
    Image1->SetVisible(true);
    // Slots 2 and 3 are queried by the handle of their first channel; the others always ask with
    // 0.
    const int32_t handle = (s == 2 || s == 3) ? orv::ByValue(AdapterInitTable[s].Channel1) : 0;
    auto info = InfoRecord(static_cast<uint8_t>(s), handle);
    available = Sevrik().GetDeviceInfo(info.get()) != 0;
    online = info->Online;
    text = DeviceInfoTextOf(*info);
    picture(true);
  }
  SplitIntoLines(text, Memo1->Lines());
  if (available) {
    // The init flag dates from the last opening, while the online state comes from the query just
    // made.
    auto report = [&](const char* channel, uint8_t init, uint8_t on) {
      if (!init)
        Memo1->Lines().Add(std::string(" ") + channel + " NOT INITIALIZED. ");
      else
        Memo1->Lines().Add(std::string(" ") + channel +
                           (on ? " INITIALIZED - ONLINE" : " INITIALIZED - OFFLINE"));
    };
    report("CAN Channel 0", a.Init0, online);
    if (kSlots[s].infoShowsChannel1) {
      // The second channel has its own handle and online state, so it takes a second query.
      auto info1 = InfoRecord(static_cast<uint8_t>(s), orv::ByValue(AdapterInitTable[s].Channel2));
      Sevrik().GetDeviceInfo(info1.get());
      report("CAN Channel 1", a.Init1, info1->Online);
    }
  } else {
    // Drops the lines added above. For the J2534 root, the text about no selected device gives way
    // to "SELECT J2534 DEVICE".
    Memo1->Lines().Clear();
    for (int i = 0; i < 3; ++i) Memo1->Lines().Add(" ");
    Memo1->Lines().Add(s == kSlotJ2534 ? "          SELECT J2534 DEVICE"
                                       : "          DEVICE NOT INITIALIZED");
  }
  SelectedSlot = static_cast<uint8_t>(s);
}

void TFormSerialCommunication::TreeView1Changing(vcl::TObject*, TTreeNode* node, bool&) {
  // Uses the node that is about to be selected, because Selected() can still return the old one at
  // this point.
  ShowAdapterInfo(node);
}

void TFormSerialCommunication::RefreshTimerTimer(vcl::TObject*) {
  ShowAdapterInfo(TreeView1->Selected());
}

// ------------------------------------------------------------------------------ tree interaction

void TFormSerialCommunication::TreeView1Click(vcl::TObject*) { HandleTreeClick(); }
void TFormSerialCommunication::TabSheetCommSettingsShow(vcl::TObject*) { HandleTreeClick(); }

// Toggles a node if the last press hit its state icon, then brings the nodes below it in line. The
// second part is needed because ToggleTreeViewChecks doesn't tick the channel of a newly chosen
// device or untick the channels of an ordinary adapter.
void TFormSerialCommunication::HandleTreeClick() {
  const vcl::THitTests hit = TreeView1->GetHitTestInfoAt(lastMouse_.X, lastMouse_.Y);
  if (hit.Contains(vcl::htOnStateIcon)) {
    if (TTreeNode* at = TreeView1->GetNodeAt(lastMouse_.X, lastMouse_.Y)) {
      // The toggle works on the selected node, so the clicked one has to be selected first.
      if (at != TreeView1->Selected()) TreeView1->SetSelected(at);
    }
    if (TreeView1->Selected())
      ToggleTreeViewChecks(TreeView1->Selected(), kUnchecked, kChecked, kNotChosen, kChosen);
  }
  TTreeNode* n = TreeView1->Selected();
  if (!n) return;
  if (n->Level() == 1 && n->Parent()->Text() == kSlots[kSlotJ2534].name) {
    if (TTreeNode* ch = n->getFirstChild())
      ch->StateIndex = n->StateIndex == kChosen ? kChecked : kUnchecked;
  }
  // Channels have no children and devices never carry kUnchecked, so this concerns adapter roots
  // that are off.
  if (n->StateIndex == kUnchecked && n->HasChildren()) {
    if (n->Text() == kSlots[kSlotJ2534].name) {
      SetChildrenUnchosen(n);
    } else {
      for (int i = 0; i < n->Count() && i < 2; ++i) n->Item(i)->StateIndex = kUnchecked;
    }
  }
}

void TFormSerialCommunication::TreeView1KeyDown(vcl::TObject*, vcl::Word& key, vcl::TShiftState) {
  if (key == vcl::VK_SPACE && TreeView1->Selected())
    ToggleTreeViewChecks(TreeView1->Selected(), kUnchecked, kChecked, kNotChosen, kChosen);
}

void TFormSerialCommunication::TreeView1DblClick(vcl::TObject*) {
  TTreeNode* n = TreeView1->Selected();
  if (!n || n->Level() < 1) return;
  // A J2534 device has no rate and can't be a default by itself, so the menu opens only for
  // channels.
  if (n->Parent()->Text() == kSlots[kSlotJ2534].name) return;
  const vcl::TPoint p = TreeView1->ClientToScreen(lastMouse_);
  AdvPopupMenu1->Popup(p.X, p.Y);
}

void TFormSerialCommunication::TreeView1CustomDrawItem(vcl::TTreeView* sender, TTreeNode* node,
                                                       vcl::TCustomDrawState, bool&) {
  // The canvas font is shared between nodes, so the style is set for each one; otherwise the bold
  // of a ticked channel would carry over to the next node.
  vcl::TFont& f = sender->Canvas().Font();
  if (node->Level() == 1 && node->StateIndex == kChecked)
    f.SetStyle({vcl::fsBold});
  else
    f.SetStyle({});
}

void TFormSerialCommunication::AdvPopupMenu1Popup(vcl::TObject*) {
  TTreeNode* n = TreeView1->Selected();
  if (!n) return;
  // Both menu commands apply to channels only, so they are disabled on adapters and on J2534
  // devices.
  const bool device =
      n->Level() == 0 || (n->Level() == 1 && n->Parent()->Text() == kSlots[kSlotJ2534].name);
  Setasdefaultdevice1->Enabled = !device;
  Changebaudrate1->Enabled = !device;
}

void TFormSerialCommunication::ChangeRate(const char* rate) {
  TTreeNode* n = TreeView1->Selected();
  if (!n) return;
  const std::string t = n->Text();
  const auto colon = t.rfind(':');
  if (colon == std::string::npos) return;
  // Keeps the text up to the blank after the colon: in " CAN Channel 0 : 500 kbs" the colon has
  // index 15, so 17 characters stay and "250 kbs" follows. The change lives only in the node until
  // SaveAdapterSettings reads it back through RateOfNode.
  n->SetText(t.substr(0, std::min(colon + 2, t.size())) + rate + " kbs");
}

void TFormSerialCommunication::N1000kbs1Click(vcl::TObject*) { ChangeRate("1000"); }
void TFormSerialCommunication::N500kbs1Click(vcl::TObject*) { ChangeRate("500"); }
void TFormSerialCommunication::N250kbs2Click(vcl::TObject*) { ChangeRate("250"); }
void TFormSerialCommunication::N125kbs1Click(vcl::TObject*) { ChangeRate("125"); }
void TFormSerialCommunication::N100kbs2Click(vcl::TObject*) { ChangeRate("100"); }
void TFormSerialCommunication::N50kbs2Click(vcl::TObject*) { ChangeRate("50"); }
void TFormSerialCommunication::N10kbs2Click(vcl::TObject*) { ChangeRate("10"); }

void TFormSerialCommunication::Setasdefaultdevice1Click(vcl::TObject*) {
  TTreeNode* n = TreeView1->Selected();
  if (!n) return;
  // Set before the level test, so on an adapter node the command changes the index but not the
  // caption.
  DefaultIdx = SelectedSlot;
  if (n->Level() == 0) return;
  const std::string t = n->Text();
  const auto colon = t.rfind(':');
  // Cuts off the blank and the colon: with the colon at index 15, the 14 characters " CAN Channel
  // 0" remain. On a channel of CANdo the caption becomes "CANdo , CAN Channel 0", the form that
  // ReadSettingsAndOpen and ClearDefaultFor compare with. The test for colon below 1 keeps the
  // length from going negative.
  const std::string channel = colon == std::string::npos || colon < 1 ? t : t.substr(0, colon - 1);
  DefaultCANDevice->SetCaption(n->Parent()->Text() + " ," + channel);
  // The default channel has to be in use, so it is ticked if it wasn't, and its adapter with it.
  if (!IsOnState(n->StateIndex)) ToggleTreeViewChecks(n, kUnchecked, kChecked, kNotChosen, kChosen);
}

void TFormSerialCommunication::ClearDefaultFor(const std::string& x) {
  // Expects the text of an adapter or device, to which the channel is added before comparing.
  const std::string d = DefaultCANDevice->Caption();
  if (d == x + " , CAN Channel 0" || d == x + " , CAN Channel 1")
    DefaultCANDevice->SetCaption(kNotSelected);
}

// Resets every device together with its channel, so that at most one device can be chosen
// afterwards.
void TFormSerialCommunication::SetChildrenUnchosen(TTreeNode* j2534Node) {
  for (int i = 0; i < j2534Node->Count(); ++i) {
    TTreeNode* dev = j2534Node->Item(i);
    dev->StateIndex = kNotChosen;
    if (TTreeNode* ch = dev->getFirstChild()) ch->StateIndex = kUnchecked;
  }
}

// Switches a node by its present state and adjusts its relatives. Adapters and channels alternate
// between unchecked and checked. Devices act like radio buttons: a device that isn't chosen
// becomes so, while a chosen one is left as it is.
void TFormSerialCommunication::ToggleTreeViewChecks(TTreeNode* node, int unchecked, int checked,
                                                    int notChosen, int chosen) {
  if (!node) return;
  const std::string j2534 = kSlots[kSlotJ2534].name;
  TTreeNode* parent = node->Parent();
  // True for a channel below a J2534 device, the one kind of node with a grandparent.
  const bool underDevice = parent && parent->Parent() && parent->Parent()->Text() == j2534;
  if (node->StateIndex == unchecked) {
    if (!parent) {
      node->Expand(false);
      // Ticking an adapter ticks its channels. The children of J2534 are devices with states of
      // their own, so they are left out.
      if (node->Text() != j2534)
        for (int i = 0; i < node->Count(); ++i) node->Item(i)->StateIndex = checked;
    } else if (underDevice) {
      TTreeNode* top = parent->Parent();
      top->StateIndex = checked;
      // Clears this device and its channel as well, so the device is chosen and the channel ticked
      // only after it.
      SetChildrenUnchosen(top);
      parent->StateIndex = chosen;
      PassThruDeviceName = parent->Text();
    } else {
      parent->StateIndex = checked;
    }
    node->StateIndex = checked;
  } else if (node->StateIndex == checked) {
    node->StateIndex = unchecked;
    ClearDefaultFor(node->Text());
    if (parent && !underDevice) ClearDefaultFor(parent->Text());
    if (underDevice) ClearDefaultFor(parent->Text());
    if (!parent && node->getFirstChild()) ClearDefaultFor(node->getFirstChild()->Text());
    if (parent) {
      bool anyChecked = false;
      for (int i = 0; i < parent->Count(); ++i)
        if (parent->Item(i)->StateIndex == checked) anyChecked = true;
      // Unticking the last channel switches its adapter off, but a device keeps its chosen state.
      if (!anyChecked) parent->StateIndex = underDevice ? parent->StateIndex : unchecked;
    }
    if (node->Text() == j2534 && !parent) SetChildrenUnchosen(node);
  } else if (node->StateIndex == notChosen) {
    if (parent) {
      parent->StateIndex = checked;
      // This resets the clicked device too, so it is marked as chosen after the loop.
      for (int i = 0; i < parent->Count(); ++i) {
        TTreeNode* sib = parent->Item(i);
        if (sib->StateIndex == chosen || sib->StateIndex == notChosen) {
          sib->StateIndex = notChosen;
          if (TTreeNode* ch = sib->getFirstChild()) ch->StateIndex = unchecked;
        }
      }
    }
    node->StateIndex = chosen;
    PassThruDeviceName = node->Text();
  }
}

// ------------------------------------------------------------------------------ event log

void TFormSerialCommunication::WriteEventLogFile(const std::string& fileName) {
  // Writes the messages shown in the list as they are, one per line, and leaves the list
  // unchanged.
  ListBoxMsg->Items().SaveToFile(fileName);
}

void TFormSerialCommunication::bttnSaveClick(vcl::TObject*) {
  if (SaveDialog1->Execute()) WriteEventLogFile(SaveDialog1->FileName);
}

void TFormSerialCommunication::bttnClearClick(vcl::TObject*) { ListBoxMsg->Items().Clear(); }
void TFormSerialCommunication::bttnCloseClick(vcl::TObject*) { Close(); }

}  // namespace halcomb
