#include "viewer/scope/CFramePinSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/CommonFunc.h"
#include "vcl/SysUtils.h"
#include "viewer/workspace/Global.h"

void ClearTesterRecord(TTesterRecord& Record) {
  const uint8_t keep = Record.Bytes[4];
  std::memset(Record.Bytes, 0, sizeof Record.Bytes);
  Record.Bytes[4] = keep;
}

TTester::TTester(vcl::TComponent* Owner)
    : TVarlowBaseOutputPin(Owner, nullptr, pins::ForwardNotification),
      WorkBuffer(277, 0),
      FLiveChannel(frmGlobal ? frmGlobal->PinReader->NewLiveChannel() : new TPinChannelLive),
      FData(std::make_unique<TDataConvert>()) {
  ClearTesterRecord(WorkRecord);
}

TTester::~TTester() { DisconnectAll(); }

void TTester::SetHexId(const std::string& Text) {
  FHexId = Text;
  vcl::String copy = Text;
  HexIdValue = ExtractHexInt(copy, false, false);
}

std::pair<double, double> TTester::ReadTableLine(const std::string& Line) {
  vcl::TFormatSettings fs;
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = 0;
  const size_t eq = Line.find('=');
  if (eq == std::string::npos) return {0, 0};
  double raw = 0, phys = 0;
  if (!vcl::TryStrToFloat(vcl::Trim(Line.substr(0, eq)), raw, fs)) return {0, 0};
  if (!vcl::TryStrToFloat(vcl::Trim(Line.substr(eq + 1)), phys, fs)) phys = 0;
  return {raw, phys};
}

void TTester::ConfigureLiveChannel() {
  TDataConvert& d = *FData;
  Configuration.IsFloat = d.IsFloatType();
  Configuration.IsSigned = d.IsSignedType();
  Configuration.ByteSize = static_cast<uint8_t>(d.ByteCount);
  Configuration.SamplePeriod = SampleIntervalMs / 1000.0;
  Configuration.Filled = true;
  Configuration.IsAlgebraic = d.IsAlgebraic();
  if (Configuration.IsAlgebraic) {
    Coefficients[1] = static_cast<float>(d.FormulaScale);
    Coefficients[2] = static_cast<float>(d.FormulaOffset);
    Coefficients[3] = 0;
    Coefficients[4] = 1;
  } else {
    const int n = d.TableLines.Count();
    Configuration.RawPoints.assign(n, 0);
    Configuration.PhysPoints.assign(n, 0);
    for (int i = 0; i < n; ++i) {
      auto [raw, phys] = ReadTableLine(d.TableLines[i]);
      Configuration.RawPoints[i] = raw;
      Configuration.PhysPoints[i] = phys;
    }
  }
  WriteLiveChannelHeader();
}

void TTester::WriteLiveChannelHeader() {
  TPinChannelLive& c = *FLiveChannel;
  if (c.IsFileOpen()) return;
  TDataConvert& d = *FData;
  c.Name = ItemLabel();
  c.Unit = ItemUnits();
  if (d.IsFloatType()) {
    if (d.ByteCount == 4) c.SampleType = 5;
    if (d.ByteCount == 8) c.SampleType = 6;
    if (d.ByteCount == 10) c.SampleType = 7;
  } else {
    c.SampleType = d.IsSignedType() ? 3 : 4;
  }
  std::fill(std::begin(c.Integers), std::end(c.Integers), 0);
  std::fill(std::begin(c.Doubles), std::end(c.Doubles), std::nan(""));
  c.ValueByteCount = static_cast<uint8_t>(d.ByteCount);
  c.BitShift = d.Shright;
  c.BitCount = static_cast<uint8_t>(d.NoOfBits() & 0xFF);
  c.Conversion = TPinConversion();
  if (d.IsAlgebraic()) {
    c.Conversion.ConversionType = 1;
    c.Conversion.Coefficients[0] = d.FormulaScale;
    c.Conversion.Coefficients[1] = d.FormulaOffset;
    c.Conversion.Coefficients[2] = 0;
    c.Conversion.Coefficients[3] = 1;
  } else {
    c.Conversion.ConversionType = 2;
    // The point count is one byte: a longer table keeps its first 255 points.
    const int n = std::min(d.TableLines.Count(), 255);
    for (int i = 0; i < n; ++i) c.Conversion.Points.push_back(ReadTableLine(d.TableLines[i]));
    c.Conversion.PointCount = static_cast<uint8_t>(n);
  }
  c.Conversion.Prepare();
  c.BeginFile();
}

void TTester::WriteRawSample() {
  if (!LiveActive) return;
  const size_t count = std::min<size_t>({FData->ByteCount, FData->RawBytes.size(), 8});
  const auto timeMs = static_cast<int32_t>(std::trunc(LastSampleTime() * 1000.0));
  FLiveChannel->AddSample(timeMs, FData->RawBytes.data(), count, Value());
}
