// A CAN-monitor list of two FlexRay entries (0x120, 0x121) carrying one "Wheel" item each: items
// of one name share their frames, each entry named by its PDU (Front's name as given, which may
// hold zero bytes after the text).
#pragma once

#include <cstdint>
#include <string>

#include "viewer/recording/CDLLStructure.h"

inline Tmonitor_remote_list_struct SharedFrameItems(const std::string& FrontName = "PDU_Front") {
  Tmonitor_remote_list_struct list;
  for (uint32_t id : {0x120u, 0x121u}) {
    Tcore_monitor_struct e;
    e.version = 4;
    e.kind = 1;
    e.transport = 10;  // FlexRay transport: items of one name share their frames
    e.can_id = id;
    e.boxes.resize(1);
    e.boxes[0].bytes[1] = 4;
    e.boxes[0].text = id == 0x120 ? FrontName : "PDU_Rear";
    Tcore_daq_item_struct c;
    c.value_byte_count = 2;
    c.left_shift = 8;
    c.right_shift = 0xFFFF;
    c.info.item_type = 4;
    c.info.bit_length = 16;
    c.info.byte_order = 1;
    c.info.p1 = c.info.p4 = 1;
    c.info.name = "Wheel";
    e.items.push_back(c);
    list.messages.push_back(e);
  }
  return list;
}
