/*
 * Holds the table of error texts with their byte positions and builds the fixed-layout error file
 * from it. The lookup and the builder use the same table, so a reader that seeks to a slot's
 * offset lands on the place the builder filled. A changed offset or length therefore needs a newly
 * built file as well.
 */
#include "ErrorTexts.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace pimbrel {

namespace {

// In the order of their offsets.
const ErrorTextSlot kSlots[] = {
    {0, 0, 25, "Function call successful."},
    {1, 27, 23, "Function not supported."},
    {2, 52, 24, "Invalid ChannelID value."},
    {3, 78, 25, "Invalid ProtocolID value."},
    {4, 105, 56, "NULL pointer supplied where a valid pointer is required."},
    {5, 163, 34, "Invalid value for Ioctl parameter."},
    {6, 199, 20, "Transport not opened"},
    {8, 221, 31, "Device not connected to the PC."},
    {9, 254, 150,
     "Timeout: no message available to read, or the transport did not answer within the "
     "time-out; check the cable and the power of the interface."},
    {10, 406, 85,
     "Invalid message structure: DataSize does not fit the transport frame of this channel."},
    {11, 493, 56, "Invalid TimeInterval value: allowed are 5 to 65535 ms."},
    {12, 551, 58, "Exceeded maximum number of message IDs or allocated space."},
    {13, 611, 20, "Invalid MsgID value."},
    {14, 633, 22, "Invalid ErrorID value."},
    {15, 657, 22, "Invalid IoctlID value."},
    {16, 681, 30, "Protocol message buffer empty."},
    {17, 713, 29, "Protocol message buffer full."},
    {18, 744, 33, "A buffer overflow lost messages."},
    {19, 773, 19, "Invalid pin number."},
    {20, 800, 23, "Channel already in use."},
    {21, 825, 68, "Protocol type in the message does not match the channel's protocol."},
    {7, 895, 18, "Undefined error."},
    {22, 915, 64, "The transport library named in the registry could not be loaded."},
    {23, 981, 61, "The transport library lacks its start function, or it failed."},
    {24, 1044, 62, "The transport did not accept the message; nothing was sent."},
    {25, 1107, 62, "The transport answered with a frame that could not be used."},
    {26, 1170, 76, "Programming voltage incorrect: allowed are 5000 to 20000 mV, on or off."},
    {27, 1248, 45, "The error description file could not be read."},
    {-1, 1295, 87, "Unknown error code: no description is available for the last error."},
};

}  // namespace

const ErrorTextSlot& ErrorSlotOf(int code) {
  for (const auto& s : kSlots)
    if (s.code == code) return s;
  // Code 29, for one, has no row and ends up here, so the -1 row must stay the last.
  return kSlots[std::size(kSlots) - 1];
}

std::string BuildErrorFile() {
  const auto& last = kSlots[std::size(kSlots) - 1];
  // 1295 + 87 + 2 = 1384 bytes, all spaces at first, so gaps need no filling later.
  std::string file(last.offset + last.length + 2, ' ');
  // The ascending order matters: slot 18 ends at 777 but slot 19 begins at 773, and the later text
  // has to win there.
  for (size_t i = 0; i < std::size(kSlots); ++i) {
    const auto& s = kSlots[i];
    std::string text(s.text, std::min<size_t>(std::strlen(s.text), s.length));
    text.resize(s.length, ' ');
    file.replace(s.offset, s.length, text);
    const uint32_t end = s.offset + s.length;
    const uint32_t next = i + 1 < std::size(kSlots) ? kSlots[i + 1].offset : end + 2;
    // Slot 1 ends at 25 and the next begins at 27, so CR LF fits; slot 24 ends at 1106 before
    // 1107, so its one free byte stays a space.
    if (next >= end + 2) file.replace(end, 2, "\r\n");
  }
  return file;
}

}  // namespace pimbrel
