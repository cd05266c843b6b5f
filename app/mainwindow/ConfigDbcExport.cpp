// The configuration export's groups, messages, combined file and selection files.
#include "mainwindow/ConfigDbcExport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "module/RateCodes.h"
#include "module/MainFormHelpers.h"
#include "mainwindow/MainForm.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"

namespace cfgexport {

// Each search starts again at the front, so a match formed by an erasure goes too: taking "ab" out
// of "aabb" leaves nothing. An empty What returns the text unchanged, where a search for it would
// match forever.
std::string Without(std::string Text, const std::string& What) {
  for (size_t p; !What.empty() && (p = Text.find(What)) != std::string::npos;)
    Text.erase(p, What.size());
  return Text;
}

std::string Num(double V) { return vcl::FloatToStr(V); }

// "ADC (0-3)" -> "ADC_0_3": blanks removed, "(" and "-" as "_", ")" removed.
std::string GroupMessageName(const std::string& Caption) {
  std::string out;
  for (char c : Caption) {
    if (c == ' ' || c == ')') continue;
    out += (c == '(' || c == '-') ? '_' : c;
  }
  // "ADC_0_3" keeps one "_" between prefix and numbers even when the caption had a blank and "(".
  return ReplaceAll(out, "__", "_");
}

// The analog rate item: microseconds below 1000 us, else whole milliseconds, or "Not Use".
std::string AnalogRateText(const std::string& ComboText) {
  // The division drops the remainder, so 1500 us reads "1 ms".
  const uint32_t us = RateTextToMicroseconds(ComboText);
  if (us == 0) return "Not Use";
  if (us < 1000) return std::to_string(us) + " us";
  return std::to_string(us / 1000) + " ms";
}

double SwRangeMultiplier(int32_t Range) {
  switch (Range) {
    case 1:
      return 4;
    case 2:
      return 2;
    default:
      return 1;
  }
}

}  // namespace cfgexport

using namespace cfgexport;

std::string ReplaceAll(std::string Text, const std::string& What, const std::string& With) {
  // The search goes on behind the inserted text, so With may contain What without an endless loop.
  // Inserted text is not searched again: "___" with "__" replaced by "_" becomes "__".
  for (size_t p = 0; !What.empty() && (p = Text.find(What, p)) != std::string::npos;
       p += With.size())
    Text.replace(p, What.size(), With);
  return Text;
}

std::string ConfigDeviceTypeName(uint8_t ProductType, uint8_t Board) {
  std::string name = TfrmMain::GetProductTypeName(ProductType, true);
  // An unknown product type still needs a usable file name, so a fixed name stands in and no board
  // suffix is added.
  if (name.empty()) return "Tolvane";
  if (ProductType == 3 && Board == 1) name += "RTD";
  if (ProductType == 3 && (Board == 2 || Board == 3)) name += "IEPE";
  return name;
}

std::string ConfigSerialSuffix(const std::string& SerialText) {
  std::string s = vcl::Trim(SerialText);
  // Blank text and "0" both count as no serial number and add nothing to the name.
  if (s.empty() || s == "0") return "";
  return "_SN_" + s;
}

std::string ConfigDbcFileName(const std::string& DeviceTypeName, const std::string& Date,
                              const std::string& Suffix) {
  return DeviceTypeName + "_" + Date + Suffix + ".dbc";
}

bool IsDbcIdentifier(const std::string& Text) {
  if (Text.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(Text[0]);
  if (!(std::isalpha(first) || first == '_')) return false;
  // The first byte is tested again here, so the ASCII limit also rejects a letter that isalpha
  // accepted through the locale. The casts matter because a negative char is not a valid argument
  // for these functions.
  return std::all_of(Text.begin(), Text.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 128 && (std::isalnum(u) || u == '_');
  });
}

// DBC strings stand between double quotes, so a quote inside the text would end the string early.
std::string DbcQuotedSafe(const std::string& Text) { return Without(Text, "\""); }

// Commas are removed from the value because items are joined by ", " and TakeDummyItem reads a
// value up to the next comma.
std::string CommentItem(const std::string& Key, const std::string& Value) {
  return Key + ": " + Without(DbcQuotedSafe(Value), ",");
}

// Builds the groups in a fixed order: analog, digital inputs and outputs, pins, DACs, outputs,
// accelerometer. Nothing is filtered by selection here; AddExportMessages does that. Tables and
// UserName may be missing, and channels then keep their plain scaling and an empty user name.
std::vector<TExportGroup> CollectExportGroups(const TModuleExportSettings& S) {
  std::vector<TExportGroup> groups;
  // The analog factor comes out in millivolts, and dividing by 1000 turns it into volts. Unit text
  // and divisor must change together.
  const double divisor = S.AdcUnits == 1 ? 1000 : 1;
  const std::string voltUnit = S.AdcUnits == 1 ? "V" : "mV";
  TCustomManager ranges;  // the thermocouple and RTD ranges in the chosen unit
  // The unit has to be set before the range queries below, whose limits go into the file beside
  // kTcUnits.
  ranges.SetTemperatureUnits(static_cast<uint8_t>(S.TcUnits));
  static const char* const kTcUnits[] = {"deg C", "K", "deg F"};

  auto user = [&](int32_t slot) { return S.UserName ? S.UserName(slot) : std::string(); };

  for (const auto& a : S.Analog) {
    TExportGroup g;
    g.Name = GroupMessageName(a.Caption);
    g.Id = a.Id;
    const std::string kind = a.Kind == 'A'   ? "ADC"
                             : a.Kind == 'T' ? "TC"
                             : a.Kind == 'R' ? "RTD"
                                             : "IEPE";
    g.Prefix = kind + "_";
    g.Items.push_back(CommentItem("Rate", AnalogRateText(a.RateText)));
    g.Items.push_back(CommentItem("Use", a.Use ? "1" : "0"));
    if (a.Kind == 'A' || a.Kind == 'I') {
      g.Items.push_back(
          CommentItem("Hw Range", std::to_string(S.ProductType == 7 ? 1 : S.HwRange)));
      if (a.Kind == 'A' && S.AdcUnits > 0)
        g.Items.push_back(CommentItem("ADC Units", std::to_string(S.AdcUnits)));
    } else {
      g.Items.push_back(CommentItem("TC Units", std::to_string(S.TcUnits)));
    }
    if (a.Kind == 'R' || a.Kind == 'I')
      g.Items.push_back(CommentItem("Add Board", std::to_string(S.Board)));
    if (a.Kind == 'I')
      g.Items.push_back(CommentItem("CAN Transmit", std::to_string(S.IepeTransmit)));
    for (int i = 0; i < a.Channels; ++i) {
      TExportChannel c;
      c.Number = a.FirstChannel + i;
      c.Name = g.Prefix + std::to_string(c.Number);
      c.StartBit = SignalStartBit(a.Channels == 1 ? 1 : i, 16, S.Motorola);
      c.BitLength = 16;
      c.ValueType = svtSigned;
      c.Motorola = S.Motorola;
      // The slot is the key for table, formula and user name. It differs from the channel number
      // for the kinds other than 'A', so each branch must set it before the user name is looked
      // up.
      int32_t slot = 0;
      if (a.Kind == 'A') {
        slot = c.Number;
        // A channel without a stored range counts as range 3, which has multiplier 1.
        const int32_t range =
            c.Number < static_cast<int32_t>(S.SwRanges.size()) ? S.SwRanges[c.Number] : 3;
        // With hardware range 2, resolution 0.5, software range 1 (multiplier 4) and volts, the
        // factor is 2 x 0.5 x 4 / 1000 = 0.004.
        double factor = S.HwRange * S.Resolution * SwRangeMultiplier(range) / divisor;
        double offset = 0;
        c.Unit = voltUnit;
        c.Items.push_back(CommentItem("Sw Range", std::to_string(range)));
        if (S.Tables) {
          std::string table;
          S.Tables->GetChannelTable(S.Node, slot, table);
          TConvTableData data;
          if (!table.empty()) {
            auto& tables = const_cast<TConvTableManager&>(*S.Tables);
            // A table changes the unit and adds value descriptions but leaves the factor alone.
            // The formula is handled after it, so when both exist the formula's unit wins.
            if (tables.FindTable(table, false, data) >= 0) {
              c.Items.push_back(CommentItem("CT Name", data.Name));
              c.Items.push_back(CommentItem("CT Units", data.YUnits));
              c.Unit = data.YUnits;
              // A value description's key is the input in hundredths of a millivolt: of points
              // that round to the same key only the first (the lowest input) is written.
              std::set<long long> keys;
              // Inputs 1.001 and 1.002 both round to key 100, so the second point is left out.
              for (const auto& p : data.Points)
                if (keys.insert(std::llround(p.X * 100)).second)
                  c.Values.emplace_back(std::to_string(std::llround(p.X * 100)), Num(p.Y));
            }
          }
          TFormulaData f;
          const_cast<TConvTableManager&>(*S.Tables).GetFormula(S.Node, slot, f, false);
          // The formula A0 + A1 x is applied to the already scaled value, so A1 multiplies the
          // factor and A0 becomes the offset: factor 0.5 with A0 = 10 and A1 = 2 gives factor 1
          // and offset 10. A single coefficient leaves the factor as it is. Higher coefficients
          // appear in the comment items but cannot be part of a linear DBC scaling.
          if (f.Use && !f.A.empty()) {
            const int count = static_cast<int>(f.A.size());
            c.Items.push_back(CommentItem("FX Count", std::to_string(count)));
            for (int k = 0; k < count; ++k)
              c.Items.push_back(CommentItem("FX A" + std::to_string(k), Num(f.A[k])));
            const double a1 = count > 1 ? f.A[1] : 1;
            factor = a1 * factor;
            offset = f.A[0];
            c.Unit = f.UnitsY;
          }
        }
        c.Factor = factor;
        c.Offset = offset;
        // The limits are taken after table and formula so that they match the final scaling. The
        // absolute value keeps minimum below maximum for a negative slope: factor -0.5 and offset
        // 10 give -16373.5 to 16393.5.
        c.Minimum = -32767 * std::fabs(factor) + offset;
        c.Maximum = 32767 * std::fabs(factor) + offset;
      } else if (a.Kind == 'T' || a.Kind == 'R') {
        // Thermocouples occupy two separate slot ranges: numbers 0 to 7 map to slots 8 to 15, and
        // number 8 continues at slot 40. RTD channels start at slot 86.
        slot = a.Kind == 'T' ? (c.Number < 8 ? 8 + c.Number : 32 + c.Number) : 86 + c.Number;
        c.Factor = S.TcFactor;
        c.Offset = S.TcOffset;
        // A unit code outside 0 to 2 falls back to "deg C" instead of reading past the array.
        c.Unit = kTcUnits[S.TcUnits >= 0 && S.TcUnits < 3 ? S.TcUnits : 0];
        double mn = 0, mx = 0;
        if (a.Kind == 'T') {
          const int32_t type =
              c.Number < static_cast<int32_t>(S.TcTypes.size()) ? S.TcTypes[c.Number] : 0;
          ranges.GetTCRange(static_cast<uint8_t>(type), mn, mx);
          c.Items.push_back(CommentItem("TC Type", std::to_string(type)));
        } else {
          ranges.GetRTDRange(0, mn, mx);
          c.Items.push_back(CommentItem("RTD Type", c.Number < 4 ? S.RtdTypes[c.Number] : ""));
        }
        c.Minimum = mn;
        c.Maximum = mx;
      } else {
        slot = 90 + c.Number;
        // Without a usable formula the channel stays at factor 1 and -50 to 50 g.
        c.Factor = 1;
        c.Unit = "g";
        c.Minimum = -50;
        c.Maximum = 50;
        c.Items.push_back(CommentItem("Sw Range", "3"));
        // The sensor's sensitivity and offset as the channel's formula (x - A0) x A1.
        TFormulaData f;
        if (S.Tables) const_cast<TConvTableManager&>(*S.Tables).GetFormula(S.Node, slot, f, false);
        // A slope of zero or a non-finite one would give a meaningless scaling, so such a formula
        // is passed over and the defaults above stay.
        if (f.Use && f.A.size() >= 2 && f.A[1] != 0 && std::isfinite(f.A[1])) {
          // Multiplying out (x - A0) x A1 gives slope A1 and offset -A0 x A1. With A0 = 100, A1 =
          // 0.01 and a raw step of 0.5, the factor is 0.005, the offset -1 and the limits -50 to
          // 50.
          const double volts = S.HwRange * S.Resolution / divisor;
          c.Factor = f.A[1] * volts;
          c.Offset = -f.A[0] * f.A[1];
          c.Minimum = -5000 * std::fabs(f.A[1]);
          c.Maximum = 5000 * std::fabs(f.A[1]);
        }
      }
      c.UserName = user(slot);
      g.Channels.push_back(std::move(c));
    }
    groups.push_back(std::move(g));
  }

  if (S.DigitalGroups) {
    for (int out = 0; out < 2; ++out) {
      TExportGroup g;
      g.Name = out ? "Digital Outputs Control" : "Digital Inputs Status";
      g.Prefix = out ? "Outputs_" : "Inputs_";
      g.Id = out ? S.DigitalOutputsId : S.DigitalInputsId;
      g.DLC = 1;
      if (!out) g.Items.push_back(CommentItem("Rate", S.DigitalInputsRate));
      for (int n = 1; n <= 4; ++n) {
        TExportChannel c;
        c.Number = n;
        c.Name = std::string(out ? "Outputs" : "Inputs") + "_PIN" + std::to_string(n);
        // Pins 1 to 4 take bits 0 to 3 of the group's single byte.
        c.StartBit = n - 1;
        c.BitLength = 1;
        c.ValueType = svtUnsigned;
        c.Minimum = 0;
        c.Maximum = 1;
        c.Values = {{"0", "Low"}, {"1", "High"}};
        // Input pins use the names of slots 78 to 81; output pins get no user name.
        if (!out) c.UserName = user(77 + n);
        g.Channels.push_back(std::move(c));
      }
      groups.push_back(std::move(g));
    }
    // The pins belong to the digital part and are left out together with it. At most four are
    // exported, whatever the size of the list.
    for (size_t i = 0; i < S.Pins.size() && i < 4; ++i) {
      const auto& p = S.Pins[i];
      TExportGroup g;
      g.Name = "CH" + std::to_string(i + 1);
      g.Prefix = "CH";
      g.Id = p.Id;
      g.Extended = p.Extended;
      // The slash is replaced first, then the blanks: "A/B C" becomes "A__B_C".
      g.Items.push_back(
          CommentItem("Mode Func", ReplaceAll(ReplaceAll(p.FunctionText, "/", "__"), " ", "_")));
      // Function 13 stores its level and pattern in the same Edge and RateText fields, so just the
      // item keys differ.
      if (p.Function == 13) {
        g.Items.push_back(CommentItem("Pulse Level", p.Edge));
        g.Items.push_back(CommentItem("Pattern", p.RateText));
      } else {
        g.Items.push_back(CommentItem("Edge", p.Edge));
        g.Items.push_back(CommentItem("Rate", p.RateText));
      }
      g.Items.push_back(CommentItem("Mode Out", p.ModeOut));
      TExportChannel c;
      c.Number = static_cast<int32_t>(i + 1);
      c.Name = g.Name;
      c.StartBit = 0;
      c.BitLength = 32;
      c.ValueType = svtUnsigned;
      // The pins' formulas and user names start at slot 16.
      const int32_t slot = 16 + static_cast<int32_t>(i);
      double factor = 1, offset = 0;
      if (S.Tables) {
        factor = S.Tables->GetFunctionFactor(p.Function);
        TConvTableManager::GetFunctionUnits(p.Function, c.Unit);
        TFormulaData f;
        // The fourth pin has no formula lookup, so f stays unused and the function's own factor
        // and unit apply.
        if (i < 3) const_cast<TConvTableManager&>(*S.Tables).GetFormula(S.Node, slot, f, false);
        if (f.Use && !f.A.empty()) {
          const int count = static_cast<int>(f.A.size());
          c.Items.push_back(CommentItem("FX Count", std::to_string(count)));
          for (int k = 0; k < count; ++k)
            c.Items.push_back(CommentItem("FX A" + std::to_string(k), Num(f.A[k])));
          // As with the analog channels, the formula works on the scaled value: function factor
          // 0.1 and A1 = 5 give 0.5.
          factor = count > 1 ? f.A[1] * factor : factor;
          offset = f.A[0];
          c.Unit = f.UnitsY;
        }
      }
      c.Factor = factor;
      c.Offset = offset;
      c.Minimum = offset;
      c.Maximum = factor * 4294967295.0 - offset;
      c.UserName = user(slot);
      g.Channels.push_back(std::move(c));
      groups.push_back(std::move(g));
    }
  }

  for (size_t n = 0; n < S.Dacs.size(); ++n) {
    TExportGroup g;
    g.Name = "DAC_" + std::to_string(n);
    g.Prefix = "DAC_";
    g.Id = S.Dacs[n].Id;
    // A set flag is written as -1 here and in the Inverted item below, unlike the 1 of the analog
    // groups.
    g.Items.push_back(CommentItem("Use", S.Dacs[n].Use ? "-1" : "0"));
    // Start bit, length, value type and scaling are not set, so the defaults of TExportChannel
    // hold.
    TExportChannel c;
    c.Number = static_cast<int32_t>(n);
    c.Name = g.Name;
    c.Unit = "mV";
    c.Minimum = -32767.5;
    c.Maximum = 32767.5;
    g.Channels.push_back(std::move(c));
    groups.push_back(std::move(g));
  }

  for (const auto& o : S.Outputs) {
    TExportGroup g;
    g.Name = o.Name;
    g.Prefix = o.Prefix;
    g.Id = o.Id;
    const uint8_t f = o.Function;
    g.Items.push_back(
        CommentItem("Mode Func", ReplaceAll(ReplaceAll(o.FunctionText, "/", "__"), " ", "_")));
    // Functions 1, 16, 18 and 20 get no pause level item even when the text is filled.
    if (f != 1 && f != 16 && f != 18 && f != 20 && !o.PauseLevel.empty())
      g.Items.push_back(CommentItem("Pause Level", o.PauseLevel));
    if (f == 18) g.Items.push_back(CommentItem("Voltage Range", o.VoltageRange));
    if (f == 20) g.Items.push_back(CommentItem("Current Range", o.CurrentRange));
    if (o.OutputDefinition) {
      g.Items.push_back(CommentItem("Data Type", o.DataType));
      if (o.HasDefaultState) g.Items.push_back(CommentItem("Default output state", o.DefaultState));
      if (o.HasLimits) {
        g.Items.push_back(CommentItem("Min Value", o.MinValue));
        g.Items.push_back(CommentItem("Max Value", o.MaxValue));
      }
      if (o.HasHighLevel) g.Items.push_back(CommentItem("Hight Level", o.HighLevel));
      if (o.HasInverted) g.Items.push_back(CommentItem("Inverted", o.Inverted ? "-1" : "0"));
    }
    if (f == 13) g.Items.push_back(CommentItem("Frequency Value", o.Frequency));
    if (f == 15) {
      // Element 0 holds the pattern length and elements 1 to 8 the mask bytes, so the array needs
      // at least nine elements.
      g.Items.push_back(CommentItem("Pattern Lenght", std::to_string(o.Pattern[0])));
      std::string mask;
      // Room for two digits, the blank and the terminating null. Bytes 15 and 160 add "0F A0 " to
      // the mask.
      char hex[4];
      for (int i = 1; i <= 8; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", o.Pattern[static_cast<size_t>(i)]);
        mask += hex;
      }
      g.Items.push_back(CommentItem("Pattern Mask", mask));
    }
    if (f == 5 || f == 15 || f == 17) g.Items.push_back(CommentItem("Duty Cycle", o.DutyCycle));

    TExportChannel c;
    c.Number = o.Number;
    c.Name = g.Name;
    c.Minimum = -32767.5;
    c.Maximum = 32767.5;
    const bool type8 = S.ProductType == 8;
    // Sets the layout and limits that follow from the function alone. Functions without a case
    // keep the channel defaults and the limits above, and an output definition can still replace
    // these values afterwards.
    switch (f) {
      case 5:
      case 17:
        c.Unit = f == 17 && type8 ? "uS" : "Hz";
        c.ValueType = svtUnsigned;
        // The maximum below must match this length: 24 bits hold up to 16777215 and 16 bits up to
        // 65535.
        c.BitLength = type8 ? 24 : 16;
        c.Minimum = 0;
        c.Maximum = type8 ? 16777215.0 : 65535.0;
        break;
      case 13:
        c.Unit = "%";
        c.BitLength = 8;
        c.Minimum = -128;
        c.Maximum = 128;
        break;
      case 15:
        c.BitLength = 64;
        c.ValueType = svtDouble;
        break;
      case 16:
        c.BitLength = 1;
        c.ValueType = svtUnsigned;
        c.Minimum = 0;
        c.Maximum = 1;
        break;
      case 18:
        c.Unit = "mV";
        break;
      case 20:
        c.Unit = "mA";
        break;
      default:
        break;
    }
    if (o.OutputDefinition && f != 1) {
      // The module's own output definition holds the layout and scaling.
      c.StartBit = o.StartBit;
      c.BitLength = o.BitLength;
      c.ValueType = o.ValueType;
      c.Motorola = o.Motorola;
      c.Factor = o.Factor;
      c.Offset = o.Offset;
      c.Minimum = o.Minimum;
      c.Maximum = o.Maximum;
      // An empty unit in the definition leaves the one chosen by function in place.
      if (!o.Unit.empty()) c.Unit = o.Unit;
    }
    g.Channels.push_back(std::move(c));
    groups.push_back(std::move(g));
  }

  if (S.Accelerometer) {
    TExportGroup g;
    g.Name = "Accelerometer";
    g.Prefix = "Axis";
    g.Id = S.AccelerometerId;
    g.DLC = 6;
    g.Items.push_back(CommentItem("Rate", S.AccelerometerRate));
    g.Items.push_back(CommentItem("Scale", S.AccelerometerScale));
    static const char* const kAxes[] = {"AxisX", "AxisY", "AxisZ"};
    // The second axis asks for position 2 and the third for position 1, so the order of names is
    // not the order in the frame. Three 16-bit values fill the six data bytes.
    static const int kPositions[] = {0, 2, 1};
    for (int i = 0; i < 3; ++i) {
      TExportChannel c;
      c.Number = i;
      c.Name = kAxes[i];
      c.StartBit = SignalStartBit(kPositions[i], 16, false);
      c.BitLength = 16;
      c.ValueType = svtSigned;
      c.Unit = "G";
      c.Factor = S.AccelerometerFactor;
      c.Minimum = -16;
      c.Maximum = 16;
      // The axes take the user names of slots 72 to 74.
      c.UserName = user(72 + i);
      g.Channels.push_back(std::move(c));
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

// Turns the groups into messages of Project, one per group that is selected and has at least one
// selected channel. Without a selection function everything is taken. Extra "SG" items in the
// comments carry the user names and, for a numbered node, the names that CombineNodeProjects
// applies later.
void AddExportMessages(TDBCProject& Project, const std::vector<TExportGroup>& Groups,
                       const TExportOptions& Options, const TExportSelection& Selected) {
  // The node is added just once, so further calls may add messages to the same project.
  if (!Project.Nodes.FindLast(Options.NodeName)) Project.AddNode(Options.NodeName);
  for (const TExportGroup& g : Groups) {
    // An empty channel name asks about the group itself. A deselected group drops its channels
    // whatever their own ticks say.
    if (Selected && !Selected(g.Name, "")) continue;
    std::vector<const TExportChannel*> channels;
    for (const TExportChannel& c : g.Channels)
      if (!Selected || Selected(g.Name, c.Name)) channels.push_back(&c);
    if (channels.empty()) continue;

    std::string name = g.Name;
    // The suffix is added only when the group name does not contain it yet, so it is not doubled.
    if (Options.IncludeSerial && !Options.ProjectName.empty() &&
        name.find(Options.ProjectName) == std::string::npos)
      name += Options.ProjectName;
    // DBC names cannot hold blanks, so "Digital Inputs Status" becomes "DigitalInputsStatus".
    TCANMessage* m = Project.AddMessage(RemoveSpaces(name));
    m->SetID(g.Id);
    // A standard CAN identifier has 11 bits, so one above 0x7FF is marked extended even when the
    // group does not say so.
    m->SetExtended(g.Extended || g.Id > 0x7FF);
    m->SetDLC(g.DLC);
    m->SetTransmitter(Options.NodeName);
    std::vector<std::string> messageItems = g.Items;
    // This looks at the name after the possible suffixing above, so a message that already carries
    // the suffix gets no replacement name.
    if (Options.NodeNumber > 0 && !Options.ProjectName.empty() &&
        name.find(Options.ProjectName) == std::string::npos) {
      // The combined file's message name: the module's suffix keeps it apart from the same
      // group of another module.
      messageItems.push_back(CommentItem("SG Dummy", RemoveSpaces(name + Options.ProjectName)));
    }
    std::string comment;
    for (const std::string& item : messageItems) comment += (comment.empty() ? "" : ", ") + item;
    m->SetComment(DbcQuotedSafe(comment));

    std::set<std::string> used;
    // All exported channel names are reserved before the first signal is made. Otherwise a user
    // name such as "ADC_2" on channel ADC_1 could collide with the real ADC_2 added later.
    for (const TExportChannel* c : channels) used.insert(c->Name);
    for (const TExportChannel* c : channels) {
      const std::string compact = RemoveSpaces(c->UserName);
      std::string signalName = c->Name;
      // A user name becomes the signal name only when it is a valid identifier and still free. Of
      // two channels with the same user name, the second keeps its channel name.
      if (!c->UserName.empty() && compact != c->Name && IsDbcIdentifier(compact) &&
          !used.count(compact)) {
        signalName = compact;
        used.insert(compact);
      }
      TCANSignal* s = m->AddSignal(signalName);
      s->SetStartBit(c->StartBit);
      s->SetBitLength(c->BitLength);
      s->SetByteOrder(c->Motorola ? sboMotorola : sboIntel);
      s->SetValueType(c->ValueType);
      s->SetFactor(c->Factor);
      s->SetOffset(c->Offset);
      s->SetMinimum(c->Minimum);
      s->SetMaximum(c->Maximum);
      s->SetUnit(DbcQuotedSafe(c->Unit));
      s->SetMessageDLC(g.DLC);
      for (const auto& v : c->Values) s->AddValueDescription(v.first, DbcQuotedSafe(v.second));
      std::vector<std::string> items = c->Items;
      if (!c->UserName.empty()) {
        // Both names are recorded even when the user name was not usable as a signal name, so the
        // pairing can be read from the comment.
        items.push_back(CommentItem("SG Name", c->UserName));
        items.push_back(CommentItem("SG Channel", c->Name));
      }
      if (Options.NodeNumber > 0) {
        // The node number goes in front of the last underscore, or behind the prefix with an
        // underscore added. For node 2, "ADC_" and channel 5 give "ADC2_5", and "CH" and channel 1
        // give "CH2_1".
        std::string dummy = g.Prefix;
        const size_t u = dummy.rfind('_');
        if (u != std::string::npos)
          dummy.insert(u, std::to_string(Options.NodeNumber));
        else
          dummy += std::to_string(Options.NodeNumber) + "_";
        items.push_back(CommentItem("SG Dummy", dummy + std::to_string(c->Number)));
      }
      std::string sc;
      for (const std::string& item : items) sc += (sc.empty() ? "" : ", ") + item;
      s->SetComment(sc);
    }
  }
}

namespace cfgexport {

// Takes the "SG Dummy" item out of Comment; its value, empty when none.
std::string TakeDummyItem(std::string& Comment) {
  const std::string key = "SG Dummy: ";
  const size_t p = Comment.find(key);
  if (p == std::string::npos) return "";
  size_t end = Comment.find(',', p);
  std::string value = Comment.substr(
      p + key.size(), end == std::string::npos ? std::string::npos : end - p - key.size());
  // The item goes together with one separator so that the rest still reads as a list. From "Rate:
  // 1, SG Dummy: X, Use: 1" the trailing ", " is taken, leaving "Rate: 1, Use: 1"; when the item
  // comes last, the ", " before it goes instead.
  size_t from = p, to = end == std::string::npos ? Comment.size() : end + 1;
  if (end == std::string::npos && from >= 2 && Comment.compare(from - 2, 2, ", ") == 0)
    from -= 2;
  else if (to < Comment.size() && Comment[to] == ' ')
    ++to;
  Comment.erase(from, to - from);
  return vcl::Trim(value);
}

}  // namespace cfgexport

// Merges the node projects into All, renaming messages and signals by their "SG Dummy" items. The
// first pass checks the identifiers of all nodes before anything is added, so a false result
// leaves All unchanged.
bool CombineNodeProjects(const std::vector<const TDBCProject*>& Nodes, TDBCProject& All) {
  std::set<int64_t> ids;
  for (const TDBCProject* p : Nodes)
    for (const TCANMessage* m : p->Messages)
      if (!ids.insert((static_cast<int64_t>(m->Extended) << 32) | static_cast<uint32_t>(m->ID))
               .second)
        return false;
  for (const TDBCProject* p : Nodes) {
    for (const TDBCNode* n : p->Nodes)
      if (!All.Nodes.FindLast(n->Name)) All.AddNode(n->Name);
    for (const TCANMessage* m : p->Messages) {
      // A new message is made and filled field by field, leaving the node projects untouched. A
      // property added to messages or signals must be copied here too, or it is lost in the
      // combined file.
      TCANMessage* c = All.AddMessage(m->Name);
      c->SetID(m->ID);
      c->SetExtended(m->Extended);
      c->SetDLC(m->DLC);
      c->SetTransmitter(m->Transmitter);
      std::string mc = m->Comment;
      // Works on a copy of the comment and removes the item, so the helper name does not appear in
      // the combined file's comments.
      const std::string messageDummy = TakeDummyItem(mc);
      if (!messageDummy.empty()) c->SetName(messageDummy);
      c->SetComment(mc);
      for (const TCANSignal* s : m->Signals) {
        TCANSignal* t = c->AddSignal(s->Name);
        t->SetStartBit(s->StartBit);
        t->SetBitLength(s->BitLength);
        t->SetByteOrder(s->ByteOrder);
        t->SetValueType(s->ValueType);
        t->SetFactor(s->Factor);
        t->SetOffset(s->Offset);
        t->SetMinimum(s->Minimum);
        t->SetMaximum(s->Maximum);
        t->SetUnit(s->Unit);
        t->SetMessageDLC(s->MessageDLC);
        for (const TCANSigEnum* e : s->ValueDescriptions)
          t->AddValueDescription(e->Value, e->Description);
        std::string sc = s->Comment;
        const std::string dummy = TakeDummyItem(sc);
        // Signals of a numbered node carry this item, which gives the same channel of two modules
        // different names, such as "ADC1_5" and "ADC2_5".
        if (!dummy.empty()) t->SetName(dummy);
        t->SetComment(sc);
      }
    }
  }
  return true;
}

std::string CombinedDbcFileName(const std::string& Date) { return "Tolvane_" + Date + "_All.dbc"; }

std::string CombinedVersionText(const std::vector<std::string>& Suffixes) {
  std::string v = std::string("MULTI_PENTREL_") + kConfigDbcVersion;
  // The suffixes are joined without a separator because those from ConfigSerialSuffix begin with
  // their own underscore.
  for (const std::string& s : Suffixes) v += s;
  return v;
}

bool TExportSelectionFile::IsSelected(const std::string& Group, const std::string& Channel) const {
  // The file is opened anew for each question, so the answer reflects the last Write. A missing
  // file, section or key counts as selected, which means new groups and channels are exported by
  // default.
  vcl::TMemIniFile ini(fileName_);
  return ini.ReadBool(Group, Channel.empty() ? Group : Channel, true);
}

void TExportSelectionFile::Write(
    const std::vector<TExportGroup>& Groups,
    const std::function<bool(const std::string&, const std::string&)>& Ticked) const {
  // The object starts from the existing file, so sections of groups that are not in Groups keep
  // their ticks.
  vcl::TMemIniFile ini(fileName_);
  for (const TExportGroup& g : Groups) {
    ini.WriteBool(g.Name, g.Name, Ticked(g.Name, ""));
    for (const TExportChannel& c : g.Channels)
      ini.WriteBool(g.Name, c.Name, Ticked(g.Name, c.Name));
  }
  // The ticks are held in memory up to here; without this call nothing would reach the file.
  ini.UpdateFile();
}
