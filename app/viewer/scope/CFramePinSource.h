// TTester: the output pin of one live module channel. It carries the channel's raw-to-physical
// description, copies it into the live PIN channel's header, and records every sample with its
// raw bytes in that channel. The live channel comes from the hub's PIN reader; a pin made
// without a hub gets a reader of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/scope/CDataConvert.h"
#include "viewer/scope/VarlowBasePin.h"
#include "viewer/workspace/ViewerServices.h"

// The live pin's 11-byte work record, kept for the module side.
struct TTesterRecord {
  uint8_t Bytes[11];
};
static_assert(sizeof(TTesterRecord) == 11);
// Clears every byte of the record but the fifth.
void ClearTesterRecord(TTesterRecord& Record);

class TTester : public TVarlowBaseOutputPin {
 public:
  explicit TTester(vcl::TComponent* Owner);
  ~TTester() override;

  const std::string& HexId() const { return FHexId; }
  // HexIdValue := the first hexadecimal number of the text (MaxInt when there is none).
  void SetHexId(const std::string& Text);
  int32_t HexIdValue = 0;
  TPinChannelLive* LiveChannel() const { return FLiveChannel.get(); }
  std::string AHexValue;
  TDataConvert& AData() { return *FData; }
  int32_t SampleIntervalMs = 0;

  void ConfigureLiveChannel();
  void WriteLiveChannelHeader();
  void WriteRawSample();

  // Work fields kept for the module side.
  int32_t WorkInteger = -1;
  bool WorkFlag = true;
  TTesterRecord WorkRecord{};
  bool WorkFlag2 = true;
  std::vector<uint8_t> WorkBuffer;

  // The (raw, physical) pair of one table line "raw=physical"; a part that is not a number gives
  // 0, and a raw part that is not one gives 0 for both.
  static std::pair<double, double> ReadTableLine(const std::string& Line);

 private:
  std::string FHexId;
  // Declared before the live channel: the reader must outlive it.
  std::unique_ptr<TPinReader> FOwnReader;
  std::unique_ptr<TPinChannelLive> FLiveChannel;
  std::unique_ptr<TDataConvert> FData;
};
