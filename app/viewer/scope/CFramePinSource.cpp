/*
 * Describes a live module channel to a PIN channel and records its samples there. FData holds the
 * raw type and the conversion; ConfigureLiveChannel copies them into Configuration and
 * Coefficients and ends in WriteLiveChannelHeader, which fills the channel's header and begins its
 * file. WriteRawSample then appends one record per call while LiveActive is set. The header has to
 * come first, because its RawSize limits the bytes each record takes.
 */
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

// Members are initialised in the order of their declaration, so FOwnReader is settled before
// FLiveChannel asks for its channel. FOwnReader is null only when frmGlobal and its PinReader both
// exist, which is why the other branch may dereference frmGlobal.
TTester::TTester(vcl::TComponent* Owner)
    : TVarlowBaseOutputPin(Owner, nullptr, pins::ForwardNotification),
      WorkBuffer(277, 0),
      FOwnReader(frmGlobal && frmGlobal->PinReader ? nullptr
                                                   : std::make_unique<TPinReader>(nullptr)),
      FLiveChannel((FOwnReader ? FOwnReader.get() : frmGlobal->PinReader)->NewLiveChannel()),
      FData(std::make_unique<TDataConvert>()) {
  ClearTesterRecord(WorkRecord);
}

TTester::~TTester() { DisconnectAll(); }

void TTester::SetHexId(const std::string& Text) {
  FHexId = Text;
  // The extraction works on a copy, so FHexId keeps the text as it was given.
  vcl::String copy = Text;
  HexIdValue = ExtractHexInt(copy, false, false);
}

// "1.5=20" gives (1.5, 20), "1=x" gives (1, 0), and "x=20" or a line without "=" gives (0, 0).
std::pair<double, double> TTester::ReadTableLine(const std::string& Line) {
  vcl::TFormatSettings fs;
  // Fixed separators make a table line read the same under every regional setting.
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
    // Assigning the size first drops the points of an earlier configuration.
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
  // The header of an open file stays as it is; a later ConfigureLiveChannel then changes only
  // Configuration and Coefficients.
  if (c.IsFileOpen()) return;
  TDataConvert& d = *FData;
  c.Name = ItemLabel();
  c.Units = ItemUnits();
  if (d.IsFloatType()) {
    if (d.ByteCount == 4) c.DataType = 5;
    if (d.ByteCount == 8) c.DataType = 6;
    if (d.ByteCount == 10) c.DataType = 7;
  } else {
    c.DataType = d.IsSignedType() ? 3 : 4;
  }
  c.StartTime = c.EndTime = c.RecordCount = 0;
  c.Minimum = c.Maximum = c.Sum = c.SumOfSquares = PinNaN();
  c.MinInterval = c.MaxInterval = c.SumOfSquaredIntervals = PinNaN();
  // A record's raw part is one byte of length at most.
  c.RawSize = static_cast<uint8_t>(std::min<uint16_t>(d.ByteCount, 255));
  c.BitPosition = d.Shright;
  c.BitLength = static_cast<uint8_t>(d.NoOfBits() & 0xFF);
  TPinConversion& conv = *c.Conversion;
  // The conversion object is filled again at each call, so entries of the previous kind must go
  // first.
  conv.Params.clear();
  conv.Table.clear();
  conv.Texts.clear();
  conv.Ranges.clear();
  if (d.IsAlgebraic()) {
    conv.ConvType = pctRational;
    conv.Params = {d.FormulaScale, d.FormulaOffset, 0, 1};
    conv.EntryCount = 4;
  } else {
    conv.ConvType = pctTable;
    // The entry count is one byte: a longer table keeps its first 255 points.
    const int n = std::min(d.TableLines.Count(), 255);
    for (int i = 0; i < n; ++i) {
      auto [raw, phys] = ReadTableLine(d.TableLines[i]);
      conv.Table.push_back({raw, phys});
    }
    conv.EntryCount = static_cast<uint8_t>(n);
  }
  conv.Prepare();
  c.BeginFile();
}

void TTester::WriteRawSample() {
  if (!LiveActive) return;
  TPinChannelLive& c = *FLiveChannel;
  // The record's raw part has the header's size: the pin's bytes (eight at most), zeros after.
  uint8_t raw[255] = {};
  // The smallest of the four sizes keeps the copy inside both buffers: a 10-byte value with ten
  // raw bytes copies 8 and leaves two zeros.
  const size_t count = std::min<size_t>({FData->ByteCount, FData->RawBytes.size(), 8, c.RawSize});
  if (count > 0) std::memcpy(raw, FData->RawBytes.data(), count);
  // Times before zero or beyond the record's 32 bits are clamped to its range.
  const double ms = std::clamp(std::trunc(LastSampleTime() * 1000.0), 0.0, 4294967295.0);
  // The time is cut to whole milliseconds: 1.2345 s is stored as 1234.
  c.AddSample(static_cast<uint32_t>(ms), raw, Value());
}
