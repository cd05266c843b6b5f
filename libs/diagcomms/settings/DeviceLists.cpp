/*
 * Turns the settings form's adapter tables into the device lists handed to a host. Both builders
 * release the caller's list first and then append finished elements one by one. The full list asks
 * the driver about every slot, so BindSevrik has to come first; the active list is made from the
 * form's tables alone, without a driver call. AdapterTable, AdapterInitTable and kSlots are read
 * with the same slot number, so their order must agree.
 */
#include "DeviceLists.h"

#include <cstring>
#include <memory>
#include <utility>

#include "SevrikLink.h"

namespace halcomb {
namespace {

// The record is zeroed before the two inputs go in, so an output field the driver leaves alone
// reads as 0.
std::unique_ptr<DeviceInfoRecord> InfoFor(int32_t type, int32_t handle) {
  auto info = std::make_unique<DeviceInfoRecord>();
  std::memset(info.get(), 0, sizeof *info);
  info->AdapterType = static_cast<uint8_t>(type);
  info->Channel = handle;
  return info;
}

TCANDeviceSettings ActiveElement(const TFormSerialCommunication& f, int s, int channel) {
  TCANDeviceSettings e;
  std::memset(&e, 0, sizeof e);
  const auto i = static_cast<std::size_t>(s);
  orv::SetFixedText(e.DeviceName, std::string(kSlots[i].name) +
                                      (channel == 0 ? " , CAN Channel 0" : " , CAN Channel 1"));
  e.AdapterType = f.AdapterTable[i].AdapterType;
  const AdapterInitRecord& init = f.AdapterInitTable[i];
  e.ChannelMode = channel == 0 ? orv::ByValue(init.Channel1) : orv::ByValue(init.Channel2);
  return e;
}

void AppendActive(const TFormSerialCommunication& f, PTCANDeviceSettings& list, int s) {
  const AdapterEntry& a = f.AdapterTable[static_cast<std::size_t>(s)];
  if (a.Channel0 == kOn) orv::AppendDeviceSettings(list, ActiveElement(f, s, 0));
  if (a.Channel1 == kOn) orv::AppendDeviceSettings(list, ActiveElement(f, s, 1));
}

}  // namespace

void FillDeviceElement(TFormSerialCommunication& f, TCANDeviceSettings& e, int s, bool fresh) {
  const auto i = static_cast<std::size_t>(s);
  const AdapterEntry& a = f.AdapterTable[i];
  orv::SetFixedText(e.DeviceName, kSlots[i].name);
  e.AdapterType = a.AdapterType;
  orv::SetFixedText(e.Channel1Name, "CAN Channel 0");
  const bool on0 = a.Channel0 == kOn, on1 = a.Channel1 == kOn;
  // Mode 0 stands for both channels, 1 for channel 0 alone, 2 for channel 1 alone.
  if (on0 && on1)
    e.ChannelMode = 0;
  else if (on0)
    e.ChannelMode = 1;
  else if (on1)
    e.ChannelMode = 2;
  else if (fresh)
    e.ChannelMode = 0;
  const AdapterInitRecord& init = f.AdapterInitTable[i];
  auto info = InfoFor(a.AdapterType, orv::ByValue(init.Channel1));
  const bool ok = Sevrik().GetDeviceInfo(info.get()) != 0;
  // Active tells whether the driver answered for the first channel; it is not copied from the
  // table's own Active.
  orv::SetFixedText(e.Active, ok ? kOn : kOff);
  e.Channel1On = info->Online;
  // A slot with one channel keeps the caller's second name and state, which BuildAllDevices has
  // zeroed.
  if (!kSlots[i].listsChannel1) return;
  info = InfoFor(a.AdapterType, orv::ByValue(init.Channel2));
  Sevrik().GetDeviceInfo(info.get());
  orv::SetFixedText(e.Channel2Name, "CAN Channel 1");
  e.Channel2On = info->Online;
}

void BuildAllDevices(TFormSerialCommunication& f, PTCANDeviceSettings& list) {
  orv::ReleaseDeviceSettingsList(list);
  for (int s = 0; s < kSlotCount; ++s) {
    TCANDeviceSettings e;
    std::memset(&e, 0, sizeof e);
    FillDeviceElement(f, e, s, true);
    orv::AppendDeviceSettings(list, e);
  }
}

void BuildActiveDevices(TFormSerialCommunication& f, PTCANDeviceSettings& list) {
  orv::ReleaseDeviceSettingsList(list);
  const std::string deflt = f.DefaultCANDevice->Caption();
  const int d = f.DefaultIdx;
  const bool front =
      deflt != kNotSelected && d <= 9 && f.AdapterTable[static_cast<std::size_t>(d)].Active == kOn;
  if (front) {
    AppendActive(f, list, d);
    // The list held nothing before this slot, so a count of 2 means both its channels are on. If
    // the default is the " , CAN Channel 1" entry, it stands second and moves to the front.
    if (list.Count == 2 && orv::FixedText(list.Items[1].DeviceName) == deflt)
      std::swap(list.Items[0], list.Items[1]);
  }
  for (int s = 0; s < kSlotCount; ++s) {
    if (front && s == d) continue;
    if (f.AdapterTable[static_cast<std::size_t>(s)].Active == kOn) AppendActive(f, list, s);
  }
}

}  // namespace halcomb
