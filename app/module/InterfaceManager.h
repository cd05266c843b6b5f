// The interface manager: the one object through which the main window reaches the PC-to-CAN
// adapters (through Sevrik) and the device libraries. This unit holds its adapter side: the
// 14-adapter table and devices.ini, the J2534 devices of the registry, the opening of adapter
// channels, their presence, the callbacks and the CAN trace.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <cstdint>
#include <string>
#include <vector>

#include "module/CommonClass.h"
#include "module/OrvathODXAdditional.h"
#include "module/ProgramImports.h"
#include "vcl/ComCtrls.h"
#include "vcl/System.h"

// The window's command exchange record: identifiers in, the reply out.
struct ModuleExchangeRecord {
  int32_t ReplyLength = 0;
  std::array<uint8_t, 8> ReplyBytes{};
  int32_t ErrorCode = 0;
  int32_t ReplyTimeStamp = 0;
  int32_t TransmitId = 0x7E5;
  int32_t ReplyId = 0x7E4;
  int32_t FlowControlId = 0;
  uint8_t Channel = 0;
  uint8_t AdapterType = 0;
  int32_t Tag = 0;
};

// Replies collected from every node: the 8 data bytes of each reply frame, in arrival order.
using TReplyFrame = std::array<uint8_t, 8>;
using TRxDataComplex = std::vector<TReplyFrame>;

// Most replies one broadcast collects: one per possible node ID.
inline constexpr size_t kMaxBroadcastReplies = 127;

// One adapter of the main window's list (index = adapter type). The program keeps it with its
// own strings; it never crosses a library boundary.
struct TAdapterSettings {
  std::string DeviceName;
  std::string Active = "OFF";
  std::string Channel1Name, Channel2Name;
  std::string Rate1, Rate2;
  bool Channel1On = false, Channel2On = false;
  int32_t AdapterType = 0;
  int32_t ChannelCount = 1;
  int32_t Handle1 = -1, Handle2 = -1;
  uint8_t ChannelState1 = 0, ChannelState2 = 0;
  std::vector<uint8_t> DeviceInfo;
};
using TAdapterSettingsList = std::vector<TAdapterSettings>;

// One selectable interface channel of the main window.
struct TDeviceRec {
  std::string Name;
  uint8_t State = 0;  // 0 off or absent, 1 present, 2 present and in use
  int32_t DeviceIndex = -1;
  int32_t AdapterType = 0;
  int32_t Channel = 0;
  int32_t TreeIndex = 0;
  int32_t Handle = 0;
  std::string BaudText;
  int32_t BaudRate = 0;
  bool IsActive = false;
};
using TDeviceRecArr = std::vector<TDeviceRec>;

// One J2534 pass-through device found in the registry.
struct TPassThruDevice {
  std::string FunctionLibrary;
  std::string DisplayName;
  std::string Vendor;
  std::string KeyPath;
  uint8_t Version = 0;  // 2 (02.02) or 4 (04.04)
};

// The data of one node of the device tree: a copy of its properties and its kind.
class TDeviceData : public vcl::TObject {
 public:
  enum : uint8_t { kAdapter = 0, kJ2534 = 1, kChannel = 2, kJ2534Device = 3 };
  int Count() const { return static_cast<int>(Values.size()); }
  // Name compared without regard to case; an empty value when missing.
  std::string FindValue(std::string_view Name) const;
  void LoadFromPropData(const TPropData& Node);
  TNameValueArr Values;
  uint8_t Kind = kAdapter;
};

struct TAdapterTableEntry {
  const char* Name;
  int32_t Channels;
  const char* Caption1;
  const char* Caption2;
  const char* Picture;
};
inline constexpr int kAdapterCount = 14;
extern const std::array<TAdapterTableEntry, kAdapterCount> kAdapterTable;

// The picture of an adapter type; empty for other values.
void AdapterPictureFileName(int32_t Type, std::string& FileName);

// The status-text callback handed to Halcomb; it does nothing.
extern "C" void OnInterfaceStatus(const char* text, int32_t status);

// Longest texts the libraries take: a library path of 256 characters with the terminating zero;
// a FlexRay configuration path the caller keeps within 239 characters.
inline constexpr size_t kMaxPassThruPathLength = 255;
inline constexpr size_t kMaxFlexRayConfigLength = 239;

class TInterfaceManager : public vcl::TObject {
 public:
  explicit TInterfaceManager(ProgramImports& Libraries);
  ~TInterfaceManager() override;

  void SetSettingsFileName(const std::string& V) { SettingsFileName = V; }
  void SetDefaultTimeout(int32_t V) { DefaultTimeout = V; }
  void SetFirmwareFileName(const std::string& V) { FirmwareFileName = V; }
  void SetJ2534CanId(int32_t V) { J2534CanId = V; }
  void SetVectorCanId(int32_t V) { VectorCanId = V; }
  void SetFlexRayConfigFile(const std::string& V) { FlexRayConfigFile = V; }
  void SetPassThruLibrary(const std::string& V) { PassThruLibrary = V; }
  void SetPassThruMode(uint8_t V) { PassThruMode = V; }
  void SetUsbMode(bool V) { UsbMode = V; }

  void LoadAdapterSettings(TAdapterSettingsList& Settings);
  void SaveAdapterSettings(const TAdapterSettingsList& Settings);
  void ScanPassThruDevices();
  void GetPassThruDeviceInfo(int Index, std::string& Text);
  void FindPassThruDevice(const std::string& DisplayName, TPassThruDevice& Device) const;
  void SelectPassThruDevice(const std::string& DisplayName);
  void BuildDeviceTree(TAdapterSettingsList& Settings, TPropDataList& Tree, bool Ordered);
  void FillDeviceTree(TPropDataList& Tree, vcl::TTreeView& View, TDeviceRecArr& Devices);
  void QueryAdapterChannels(TAdapterSettingsList& Settings, TDeviceRecArr& Devices);
  void UpdateDeviceStates(const TAdapterSettingsList& Settings, TDeviceRecArr& Devices) const;
  void InitAdapters(TAdapterSettingsList& Settings, int32_t Index);
  void RegisterCallbacks();
  void StartCanTrace(bool Start, const TDeviceRec& Device, bool Force);
  void CloseUsbDevice();
  // Logger and gateway firmware through Ambrett.
  void GetFirmwareFileVersion(std::string& Text) const;
  // Reads the connected logger or gateway into ConnectedDevice (true when one is connected).
  bool ReadConnectedDevice();
  void GetConnectedLoggerId(std::string& Text) const;
  void UpdateLoggerFirmware();
  // The 16-byte connected-device record: byte 0 the kind, bytes 5 to 14 the identity text.
  std::array<uint8_t, 16> ConnectedDevice{};
  bool HasConnectedDevice = false;

  // One module command: over the thermocouple module's USB driver in USB mode, else over the CAN
  // adapter of the exchange record. Timeout < 0: DefaultTimeout; 0: send only.
  bool SendCommand(uint8_t Cmd, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4, uint8_t B5,
                   uint8_t B6, uint8_t B7, ModuleExchangeRecord& Exchange, bool CheckError,
                   int32_t Timeout);
  // Sends [Cmd, 0...] to every node and collects the replies until a read times out.
  bool SendCommandToAll(uint8_t Cmd, const ModuleExchangeRecord& Exchange, TRxDataComplex& Replies);
  bool SendMessageToAll(BusMessageRecord& Message, const ModuleExchangeRecord& Exchange,
                        TRxDataComplex& Replies);

  std::string SettingsFileName;
  int32_t VectorCanId = 11;
  std::vector<TPassThruDevice> PassThruDevices;
  int32_t J2534CanId = 11;
  std::string PassThruDeviceName;
  uint8_t PassThruMode = 0;
  std::string PassThruLibrary;
  ReceiveCallback ModuleFrameCallback = nullptr;
  int32_t DefaultTimeout = 2000;
  std::string FlexRayConfigFile = "FlexRayDefault.frr";
  bool UsbMode = false;
  ModuleCommandRecord CommandRecord{};
  void (*UsbSentHook)(const ModuleCommandRecord&) = nullptr;
  void (*UsbReplyHook)(const ModuleCommandRecord&) = nullptr;
  std::string FirmwareFileName;
  TraceSlotCallback TraceCallback = nullptr;
  ModuleRecordsCallback RecordsCallback = nullptr;  // the design's ModuleRecordsCallback
  ReflashStatusCallback ReflashCallback = nullptr;
  // Folder of the program, where the logger's pass-through library lies.
  std::string ProgramFolder;

 private:
  ProgramImports& lib_;
  std::vector<std::unique_ptr<TDeviceData>> treeData_;  // the data of the filled tree's nodes
};
