// The device lists the library hands to hosts, built from the settings form's tables.
#pragma once

#include "CFormSerialCommunication.h"
#include "HalcombRecords.h"

namespace halcomb {

// One slot as the device listing reports it (the driver is asked for each channel's state).
// The channel mode is written when a channel is "ON" or the element is fresh; otherwise the
// caller's value stays. A failing driver call throws.
void FillDeviceElement(TFormSerialCommunication& form, TCANDeviceSettings& e, int slot, bool fresh);

// Empties the list, then one element per slot 0 to 10.
void BuildAllDevices(TFormSerialCommunication& form, PTCANDeviceSettings& list);

// Empties the list, then one element per enabled channel: the default slot's first (its default
// channel leading), then the other enabled slots in slot order.
void BuildActiveDevices(TFormSerialCommunication& form, PTCANDeviceSettings& list);

}  // namespace halcomb
