/*
 * Manages the supported bus adapters: loads and saves their settings, lists pass-thru drivers from
 * the registry, and drives the libraries in lib_ to open channels, trace frames and update logger
 * firmware. Settings flow from the ini file into InitAdapters, which stores the driver's handles;
 * QueryAdapterChannels uses those handles to find channel states, and UpdateDeviceStates copies
 * states and rates to the device list. Pass-thru selection needs an order: ScanPassThruDevices
 * builds the list, GetPassThruDeviceInfo fills in an entry's library path, and
 * SelectPassThruDevice copies that path for InitAdapters.
 */
#include "module/InterfaceManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/Registry.h"
#include "vcl/SysUtils.h"
#include "win/library.h"
#include "win/registry.h"

// The row position is the adapter type: it is stored in AdapterType and later used as an index, so
// rows must stay in step with the orv::kAdapter constants. The name doubles as the ini section, so
// renaming a row loses its saved settings.
const std::array<TAdapterTableEntry, kAdapterCount> kAdapterTable{{
    {"CANdo", 1, "Channel 0", "", "CANdo.jpg"},
    {"Kvaser Leaf Light HS", 1, "Channel 0", "", "kvaser.jpg"},
    {"Kvaser Memorator HS/HS", 2, "Channel 0", "Channel 1", "memorator.jpg"},
    {"Komodo CAN DUO", 2, "Channel 0", "Channel 1", "komodo.jpg"},
    {"J2534", 1, "", "", "OBD2.jpg"},
    {"PEAK CAN FD", 1, "Channel 0", "", "peakCAN.jpg"},
    {"VectorXL PCMCIA Card", 2, "Channel 0", "Channel 1", "vectorxl.jpg"},
    {"Usb CAN E-mini", 1, "Channel 0", "", "CANEmini.jpg"},
    {"Softing Usb2Can", 1, "Channel 0", "", "softingusb.jpg"},
    {"Softing PCMCIA Card", 2, "Channel 0", "Channel 1", "softingcancard.jpg"},
    {"Kvaser Leaf LIN", 1, "Channel 0", "", "KvaserLIN.jpg"},
    {"Orvath Lunvar CT/LT", 2, "Channel HS", "Channel MS", "Lunvarct.jpg"},
    {"Flex Ray", 1, "Channel A", "", "FlexRay.jpg"},
    {"Kvaser USBcan Light 4xHS", 2, "Channel 0", "Channel 1", "Kvaser_4xHS.jpg"},
}};

namespace {

constexpr const char* kJ2534Section = "J2534";
constexpr const char* kVectorSection = "VectorXL PCMCIA Card";
constexpr const char* kFlexRaySection = "Flex Ray";
constexpr const char* kPassThru0202Key = "SOFTWARE\\PassThruSupport";
constexpr const char* kPassThru0404Key = "SOFTWARE\\PassThruSupport.04.04";
constexpr const char* kLoggerPassThruFile = "Wendlow.DLL";
// Device-information text area: offset 36 to the end of the 8226-byte record.
constexpr size_t kDeviceInfoTextOffset = 36;
// The record's 8226 bytes less the 36 before the text leave 8190.
constexpr size_t kDeviceInfoTextRoom = 8190;

bool IsOff(const std::string& active) { return vcl::SameText(active, "OFF"); }

// A RATE text as bit/s: a whole number of kbit/s whose bit rate fits 32 bits; false otherwise.
bool RateToBitRate(const std::string& text, uint32_t& bitRate) {
  // Ten digits at most keep both the sum and the multiplication by 1000 well inside 64 bits.
  if (text.empty() || text.size() > 10) return false;
  uint64_t kbit = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    kbit = kbit * 10 + static_cast<uint64_t>(c - '0');
  }
  // 4294967 passes as 4294967000 bit/s; 4294968 would exceed 4294967295 and is refused.
  if (kbit * 1000 > std::numeric_limits<uint32_t>::max()) return false;
  bitRate = static_cast<uint32_t>(kbit * 1000);
  return true;
}

// Accepts either slash; a path without one comes back whole, and one ending in a slash gives an
// empty name.
std::string FileNamePart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

void AdapterPictureFileName(int32_t Type, std::string& FileName) {
  FileName =
      Type >= 0 && Type < kAdapterCount ? kAdapterTable[static_cast<size_t>(Type)].Picture : "";
}

extern "C" void OnInterfaceStatus(const char*, int32_t) {}

TInterfaceManager::TInterfaceManager(ProgramImports& Libraries) : lib_(Libraries) {
  // A null module means the running executable, so this is the folder the program was started
  // from.
  ProgramFolder = vcl::ExtractFilePath(win::GetModuleFileName(nullptr));
}

TInterfaceManager::~TInterfaceManager() {
  // The entry point is checked first because it can be null when the library did not supply it.
  if (lib_.Lintorn.CloseOstrel16Driver) lib_.Lintorn.CloseOstrel16Driver();
}

// Rebuilds the list with one entry per table row, so an entry's position equals its AdapterType;
// UpdateDeviceStates relies on that.
void TInterfaceManager::LoadAdapterSettings(TAdapterSettingsList& Settings) {
  Settings.clear();
  vcl::TMemIniFile ini(SettingsFileName);
  for (int32_t type = 0; type < kAdapterCount; ++type) {
    const TAdapterTableEntry& e = kAdapterTable[static_cast<size_t>(type)];
    TAdapterSettings s;
    s.DeviceName = e.Name;
    s.Channel1Name = e.Caption1;
    s.Channel2Name = e.Caption2;
    s.Active = ini.ReadString(e.Name, "ACTIVE", "OFF");
    s.Channel1On = ini.ReadBool(e.Name, "ACTIVE_1", false);
    s.Channel2On = ini.ReadBool(e.Name, "ACTIVE_2", false);
    s.Rate1 = ini.ReadString(e.Name, "RATE_1", "500");
    // A single-channel adapter gets an empty second rate unless the file holds one.
    s.Rate2 = ini.ReadString(e.Name, "RATE_2", e.Channels == 2 ? "500" : "");
    s.ChannelCount = e.Channels;
    s.AdapterType = type;
    Settings.push_back(std::move(s));
  }
  // The name is looked up in PassThruDevices, so a scan has to come before loading; without a
  // match the name is kept but the library path stays empty.
  SelectPassThruDevice(ini.ReadString(kJ2534Section, "DEVICE_NAME", ""));
  J2534CanId = ini.ReadInteger(kJ2534Section, "CAN_ID", 11);
  VectorCanId = ini.ReadInteger(kVectorSection, "CAN_ID", 11);
  FlexRayConfigFile = ini.ReadString(kFlexRaySection, "CONF_REG", "FlexRayDefault.frr");
  // The read default covers only a missing value; a stored 0 is replaced by 11 here.
  if (J2534CanId == 0) J2534CanId = 11;
  if (VectorCanId == 0) VectorCanId = 11;
  // For J2534 the selected device's name serves as the channel caption, and having a name switches
  // the channel on, whatever ACTIVE_1 said.
  TAdapterSettings& j = Settings[orv::kAdapterJ2534];
  j.Channel1Name = PassThruDeviceName;
  j.Channel1On = !PassThruDeviceName.empty();
}

void TInterfaceManager::SaveAdapterSettings(const TAdapterSettingsList& Settings) {
  if (SettingsFileName.empty()) return;
  vcl::TMemIniFile ini(SettingsFileName);
  for (const TAdapterSettings& s : Settings) {
    ini.WriteString(s.DeviceName, "ACTIVE", s.Active);
    ini.WriteBool(s.DeviceName, "ACTIVE_1", s.Channel1On);
    ini.WriteString(s.DeviceName, "RATE_1", s.Rate1);
    // An empty second caption marks a single-channel adapter, which gets no second-channel keys.
    if (!s.Channel2Name.empty()) {
      ini.WriteBool(s.DeviceName, "ACTIVE_2", s.Channel2On);
      ini.WriteString(s.DeviceName, "RATE_2", s.Rate2);
    }
  }
  ini.WriteString(kJ2534Section, "DEVICE_NAME", PassThruDeviceName);
  ini.WriteInteger(kJ2534Section, "CAN_ID", J2534CanId);
  ini.WriteInteger(kVectorSection, "CAN_ID", VectorCanId);
  ini.WriteString(kFlexRaySection, "CONF_REG", FlexRayConfigFile);
  // The writes above change only the copy in memory; this call puts them on disk.
  ini.UpdateFile();
}

// Reads two registry layouts: 02.02 has vendor keys with the device below them, while 04.04 has
// one key per device. The suffix added to the display name keeps devices of the same name but
// different versions apart.
void TInterfaceManager::ScanPassThruDevices() {
  PassThruDevices.clear();
  vcl::TRegistry reg(win::KEY_READ);
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  vcl::TStringList vendors;
  if (reg.OpenKeyReadOnly(kPassThru0202Key)) {
    reg.GetKeyNames(vendors);
    reg.CloseKey();
    std::string name;  // a vendor key that fails to open keeps the previous vendor's name
    for (int i = 0; i < vendors.Count(); ++i) {
      const std::string vendorKey = std::string(kPassThru0202Key) + "\\" + vendors[i];
      if (reg.OpenKeyReadOnly(vendorKey)) {
        name = reg.ReadString("Name");
        reg.CloseKey();
      }
      const std::string deviceKey = vendorKey + "\\Devices\\Device1";
      // Opening the key only tests that the vendor has a first device; its values are read later
      // through the stored key path.
      if (reg.OpenKeyReadOnly(deviceKey)) {
        reg.CloseKey();
        PassThruDevices.push_back({"", name + " (v.02.02)", name, deviceKey, 2});
      }
    }
  }
  vcl::TStringList devices;
  if (reg.OpenKeyReadOnly(kPassThru0404Key)) {
    reg.GetKeyNames(devices);
    reg.CloseKey();
    for (int i = 0; i < devices.Count(); ++i) {
      const std::string key = std::string(kPassThru0404Key) + "\\" + devices[i];
      if (!reg.OpenKeyReadOnly(key)) continue;
      const std::string name = reg.ReadString("Name");
      reg.CloseKey();
      PassThruDevices.push_back({"", name + " (v.04.04)", devices[i], key, 4});
    }
  }
}

// Besides building the text, this stores the driver's library path in the list entry. A bad index
// or an unreadable key leaves Text empty, the latter after an error dialog.
void TInterfaceManager::GetPassThruDeviceInfo(int Index, std::string& Text) {
  Text.clear();
  if (Index < 0 || Index >= static_cast<int>(PassThruDevices.size())) return;
  TPassThruDevice& d = PassThruDevices[static_cast<size_t>(Index)];
  vcl::TRegistry reg(win::KEY_READ);
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(d.KeyPath)) {
    vcl::MessageDlg("Error reading Passthru device Registry entries", vcl::mtError, {vcl::mbOK}, 0);
    return;
  }
  const std::string library = reg.ReadString("FunctionLibrary");
  Text = "Manufacturer  : " + d.Vendor + "\r" + "Device Name   : " + reg.ReadString("Name") + "\r" +
         "Config. App.  : " + FileNamePart(reg.ReadString("ConfigApplication")) + "\r" +
         "Driver        : " + FileNamePart(library) + "\r";
  // d refers to the list entry itself, so a later SelectPassThruDevice finds the path.
  d.FunctionLibrary = library;
  reg.CloseKey();
}

void TInterfaceManager::FindPassThruDevice(const std::string& DisplayName,
                                           TPassThruDevice& Device) const {
  // Clearing first means that an unknown name yields a default record, not the caller's old
  // contents.
  Device = TPassThruDevice{};
  for (const TPassThruDevice& d : PassThruDevices)
    if (d.DisplayName == DisplayName) Device = d;  // the last match wins
}

// Copies path and version at the time of the call, so details read for the device afterwards take
// effect only when it is selected again.
void TInterfaceManager::SelectPassThruDevice(const std::string& DisplayName) {
  PassThruDeviceName = DisplayName;
  TPassThruDevice d;
  FindPassThruDevice(DisplayName, d);
  PassThruLibrary = d.FunctionLibrary;
  PassThruMode = d.Version;
}

// Asks the driver about each channel that is switched on and records 0 for off or no answer, 1 for
// answered but not online, and 2 for online. A channel whose query fails is also switched off in
// Settings.
void TInterfaceManager::QueryAdapterChannels(TAdapterSettingsList& Settings,
                                             TDeviceRecArr& Devices) {
  for (TAdapterSettings& s : Settings) {
    s.ChannelState1 = s.ChannelState2 = 0;
    // Clearing both flags keeps a disabled adapter from being queried below.
    if (IsOff(s.Active)) s.Channel1On = s.Channel2On = false;
    for (int j = 0; j < 2; ++j) {
      bool& on = j == 0 ? s.Channel1On : s.Channel2On;
      uint8_t& state = j == 0 ? s.ChannelState1 : s.ChannelState2;
      const int32_t handle = j == 0 ? s.Handle1 : s.Handle2;
      if (on) {
        // Assume failure; only a successful query switches the channel back on.
        on = false;
        state = 0;
        auto info = std::make_unique<DeviceInfoRecord>();
        std::memset(info.get(), 0, sizeof *info);
        info->AdapterType = static_cast<uint8_t>(s.AdapterType);
        info->Channel = handle;
        if (lib_.Sevrik.GetDeviceInfo && lib_.Sevrik.GetDeviceInfo(info.get()) != 0) {
          state = info->Online != 0 ? 2 : 1;
          on = true;
          if (s.AdapterType != orv::kAdapterLoggerFlexRay) {
            const auto* raw = reinterpret_cast<const uint8_t*>(info.get());
            // The text length is stored high byte first: bytes 1 and 44 give 300. A length beyond
            // the text area leaves DeviceInfo as it was. Both channels write the same field, so
            // the second one's text replaces the first's.
            const size_t length = static_cast<size_t>(raw[34]) << 8 | raw[35];
            if (length <= kDeviceInfoTextRoom)
              s.DeviceInfo.assign(raw + kDeviceInfoTextOffset,
                                  raw + kDeviceInfoTextOffset + length);
          }
        }
      }
      for (TDeviceRec& d : Devices) {
        if (d.AdapterType != s.AdapterType || d.Channel != j) continue;
        d.Handle = handle;
        d.State = state;
        // All J2534 devices share one adapter type, so only the selected one may show the
        // channel's state.
        if (s.AdapterType == orv::kAdapterJ2534 && d.Name != PassThruDeviceName) d.State = 0;
      }
    }
  }
}

// Makes no driver calls: it shows the states left by the last QueryAdapterChannels. In USB mode
// the device list is left untouched.
void TInterfaceManager::UpdateDeviceStates(const TAdapterSettingsList& Settings,
                                           TDeviceRecArr& Devices) const {
  if (UsbMode) return;
  for (TDeviceRec& d : Devices) {
    if (d.AdapterType < 0 || d.AdapterType >= static_cast<int32_t>(Settings.size())) continue;
    const TAdapterSettings& s = Settings[static_cast<size_t>(d.AdapterType)];
    d.BaudText = d.Channel == 0 ? s.Rate1 : s.Rate2;
    // This stays in the unit of the rate text, so "500" gives 500, not 500000; text that is not a
    // number gives 0.
    d.BaudRate = vcl::StrToIntDef(d.BaudText, 0);
    d.State = d.Channel == 0 ? s.ChannelState1 : s.ChannelState2;
    if (d.AdapterType == orv::kAdapterJ2534 && d.Name != PassThruDeviceName) d.State = 0;
  }
}

// Opens the adapters that are not OFF: all of them for a negative Index, otherwise just that type.
// An adapter that cannot be opened ends with both channel flags cleared, and the loop goes on with
// the next.
void TInterfaceManager::InitAdapters(TAdapterSettingsList& Settings, int32_t Index) {
  for (TAdapterSettings& s : Settings) {
    if (IsOff(s.Active) || (Index >= 0 && s.AdapterType != Index)) continue;
    AdapterInitRecord init{};
    init.AdapterType = static_cast<uint8_t>(s.AdapterType);
    init.SubMode = 1;
    // -1 marks a channel as not requested and 0 requests it; the driver's handles are read back
    // from the same fields.
    init.Channel1 = init.Channel2 = -1;
    // A text the driver cannot take keeps the adapter closed, as after a failed init.
    bool usable = true;
    uint32_t rate1 = 0, rate2 = 0;
    if (s.Channel1On) {
      init.Channel1 = 0;
      usable = usable && RateToBitRate(s.Rate1, rate1);
    }
    if (s.Channel2On) {
      init.Channel2 = 0;
      usable = usable && RateToBitRate(s.Rate2, rate2);
    }
    init.BitRate1 = rate1;
    init.BitRate2 = rate2;
    std::string library;
    switch (s.AdapterType) {
      case orv::kAdapterJ2534:
        library = PassThruLibrary;
        // The J2534 sub-mode is the selected driver's version, 2 or 4, while the logger's own
        // pass-thru library uses 0.
        init.SubMode = PassThruMode;
        init.IdMode = J2534CanId;
        break;
      case orv::kAdapterLoggerPassThru:
        SetPassThruMode(0);
        library = vcl::IncludeTrailingPathDelimiter(ProgramFolder) + kLoggerPassThruFile;
        init.SubMode = 0;
        init.IdMode = J2534CanId;
        break;
      case orv::kAdapterVectorXL:
        init.IdMode = VectorCanId;
        break;
      case orv::kAdapterLoggerFlexRay:
        usable = usable && FlexRayConfigFile.size() <= kMaxFlexRayConfigLength;
        break;
      default:
        break;
    }
    if (library.size() > kMaxPassThruPathLength) usable = false;
    const bool want1 = s.Channel1On, want2 = s.Channel2On;
    // The flags are cleared before either early exit below, so they come back from want1 and want2
    // only after a successful init.
    s.Channel1On = s.Channel2On = false;
    if (!usable) continue;
    // The init record has no place for a library path or FlexRay configuration, so these go to the
    // driver ahead of the init call.
    if (s.AdapterType == orv::kAdapterJ2534 || s.AdapterType == orv::kAdapterLoggerPassThru)
      lib_.Sevrik.ReceivePassThruDriverName(library.c_str());
    if (s.AdapterType == orv::kAdapterLoggerFlexRay)
      lib_.Sevrik.SetFlexrayActiveBus(FlexRayConfigFile.c_str());
    // Zero means failure here; the old handles are then kept, but the channels stay off.
    if (lib_.Sevrik.DR_Init_Device(&init) == 0) continue;
    s.Handle1 = init.Channel1;
    s.Handle2 = init.Channel2;
    s.Channel1On = want1;
    s.Channel2On = want2;
  }
}

void TInterfaceManager::RegisterCallbacks() {
  lib_.Halcomb.SendNewInterfaceMessage(OnInterfaceStatus);
  // The module frame callback is optional and is registered only when set.
  if (ModuleFrameCallback) lib_.Halcomb.SendCallBackToQuenby(ModuleFrameCallback);
  lib_.Lintorn.DllRcvCallBack(RecordsCallback);
  lib_.Ambrett.ReflashStatusCallBack(ReflashCallback);
}

// In USB mode both starting and stopping are ignored unless Force is set.
void TInterfaceManager::StartCanTrace(bool Start, const TDeviceRec& Device, bool Force) {
  if (UsbMode && !Force) return;
  if (Start) {
    const TStartTVRec rec{0, static_cast<uint8_t>(Device.AdapterType),
                          static_cast<uint8_t>(Device.Channel)};
    const TStartTVRecArr records{&rec, 1};
    // The receiver is registered before logging starts, so the first frames already have somewhere
    // to go; stopping likewise ends the log before freeing the trace.
    lib_.Halcomb.SendCanTraceCallBack(TraceCallback);
    lib_.Halcomb.QuenbyTraceViewerStartLogging(&records);
  } else {
    lib_.Halcomb.StopCanTraceLog();
    lib_.Halcomb.FreeCanTrace();
  }
}

void TInterfaceManager::CloseUsbDevice() { lib_.Ambrett.CloseDevice(0); }

void TInterfaceManager::GetFirmwareFileVersion(std::string& Text) const {
  Text.clear();
  if (FirmwareFileName.empty() || !vcl::FileExists(FirmwareFileName)) return;
  uint8_t buffer[14] = {};  // Ambrett writes up to byte 13
  if (lib_.Ambrett.GetFileNameFirmwareVersion(FirmwareFileName.c_str(), buffer) != 1) return;
  // Takes 12 characters regardless of content, so a shorter version keeps its trailing bytes.
  Text.assign(reinterpret_cast<const char*>(buffer), 12);
}

// Flag and buffer are cleared first so that a failed read cannot leave the previous device's
// identity behind. The two calls report differently: DeviceIsReady returns nonzero when ready,
// GetConnected returns 0 on success.
bool TInterfaceManager::ReadConnectedDevice() {
  HasConnectedDevice = false;
  ConnectedDevice.fill(0);
  if (lib_.Ambrett.DeviceIsReady() == 0) return false;
  HasConnectedDevice = lib_.Ambrett.GetConnected(ConnectedDevice.data()) == 0;
  return HasConnectedDevice;
}

void TInterfaceManager::GetConnectedLoggerId(std::string& Text) const {
  Text.clear();
  if (!HasConnectedDevice) return;
  // The identity occupies bytes 5 to 14 of the record.
  Text.assign(reinterpret_cast<const char*>(ConnectedDevice.data()) + 5, 10);
  // Without a zero, find returns npos, min turns it into the length, and nothing is erased.
  Text.erase(std::min(Text.find('\0'), Text.size()));  // a shorter identity ends with zeros
}

// Relies on an earlier successful ReadConnectedDevice, whose first byte chooses the update
// routine: 0, 1 and 3 take the general one, 4 the logger one, and other kinds are left alone.
void TInterfaceManager::UpdateLoggerFirmware() {
  if (!HasConnectedDevice || !vcl::FileExists(FirmwareFileName)) return;
  // Registered before the update starts so that its status reports reach the callback.
  lib_.Ambrett.ReflashStatusCallBack(ReflashCallback);
  const uint8_t kind = ConnectedDevice[0];
  if (kind < 2 || kind == 3)
    lib_.Ambrett.UpdateFirmware(FirmwareFileName.c_str(), "Reflash.log");
  else if (kind == 4)
    lib_.Ambrett.UpdateLoggerFirmware(FirmwareFileName.c_str(), "Reflash.log");
}
