// Calibration samples and measurement frames on arbitrary bytes: every slot, identifier and
// value must stay in bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "calibration/CalibrationManager.h"
#include "calibration/ConvTableManager.h"

// Cuts the input into 12-byte records and feeds each one to both managers: first a calibration
// sample, with flag bits that add a ready reset or a point calculation and store, then a
// measurement frame. Both managers live for the whole input, so later records meet the state that
// earlier ones left. A tail shorter than 12 bytes is ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCalibrationManager cal;
  TConvTableManager conv;
  cal.SetHWVersion(4, 3);
  conv.SetHWVersion(4, 3);
  conv.HardwareRange = 1;
  conv.IsLiveDisplayOn = [] { return true; };
  conv.TimeStampCheck = true;
  for (int s = 0; s < TConvTableManager::kSlots; ++s)
    conv.SetChannelInfo(s, 0x300 + s / 4, 0, s % 13);
  // Must come after the loop, which would otherwise set slot 0's third argument back to 0.
  conv.SetChannelInfo(0, 0x300, 2000, 0);
  conv.ResetTimeStamps();
  for (size_t at = 0; at + 12 <= size; at += 12) {
    const uint8_t* r = data + at;
    // The signed cast brings in negative slots: byte 0xFF gives -1.
    int32_t slot = static_cast<int8_t>(r[0]);
    cal.AddSample(slot, r[1], r[2], r[3], r[4], r[5], r[6]);
    if (r[7] & 1) cal.ClearSampleReady(slot);
    if (r[7] & 2) {
      cal.SetNominalIndex(slot, r[8] % 10);
      uint8_t n0, n1, n2;
      cal.SetCalibrationPoint(slot, r[1], r[2], r[3], n0, n1, n2);
      cal.StoreDevicePoint(slot, r[9] % 5, r[4], r[5], r[6], n0, n1,
                           n2 ^ (r[7] & 0x80 ? r[10] : 0));
    }
    TraceFrameRecord f{};
    f.Id = 0x300 + (r[8] % 30);
    std::memcpy(f.Data, r + 1, 8);
    f.Length = r[9] % 9;
    f.TimeMs = r[10] | r[11] << 8;
    // Gives -3 to 96, so negative channels are tried too.
    conv.SetCurrentChannel(r[11] % 100 - 3);
    conv.MotorolaByteOrder = r[10] & 1;
    conv.ProcessCANFrame(f);
  }
  cal.SortPointsForReport();
  return 0;
}
