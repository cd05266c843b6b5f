// Parameter decodes and encodes of two products: the voltage-output module's eight output
// channels (function, signal layout, scale, default state, levels, limits, range and pattern)
// and the 48-channel module's analog, thermocouple and pin channels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "calibration/ConvTableManager.h"
#include "module/RateCodes.h"
#include "module/ControlWalks.h"
#include "module/ErrorManager.h"
#include "mainwindow/MainForm.h"
#include "packs/AdvEdit.h"
#include "viewer/formats/CANSignal.h"

namespace {

// Moves channel settings between four-byte parameter values and the controls of the form, one
// parameter type per call. The decodes read reply bytes 4 to 7 and the encodes fill V[0] to V[3]
// with the same layout, multi-byte values least significant byte first. Type 0 has to come first
// in both directions, because it stores CurrentChannelFunction and that decides how later types
// are read, written or skipped. Type 9 likewise sets SpecificDefaultValue for type 13. Signal
// layout and scale live in the first signal of the channel's message, the rest in controls or in
// members such as OutputRangeMin and SvPattern.
float FloatFromBytes(uint32_t Bits) {
  float f;
  std::memcpy(&f, &Bits, sizeof f);
  return f;
}

// Narrows to single precision first, then stores the bit pattern low byte first: 1.0 is 0x3F800000
// and becomes 0, 0, 128, 63.
void FloatToBytes(double Value, uint8_t (&V)[4]) {
  const float f = static_cast<float>(Value);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  for (int i = 0; i < 4; ++i) V[i] = static_cast<uint8_t>(bits >> (8 * i));
}

double Rounded(double Value, int Decimals) {
  if (!std::isfinite(Value)) return 0;
  const double scale = std::pow(10.0, Decimals);
  const double r = std::round(Value * scale) / scale;
  return std::isfinite(r) ? r : 0;
}

// The program's float reading of a text: the first number in it (0 when none).
double TextNumber(std::string Text) {
  vcl::String s = Text;
  const double v = ExtractFloat(s, true, true);
  return v == NoFloat ? 0 : v;
}

// A range limit as an integer: truncated, and held inside what an integer carries.
int32_t RangeLimit(double Value) {
  // The clamp comes before the cast because converting a double outside the integer's range is
  // undefined. -2.7 gives -2.
  return static_cast<int32_t>(std::clamp(std::trunc(Value), -1.0e9, 1.0e9));
}

void SetEditValue(vcl::TControl* Control, double Value) {
  // The cast yields null for a null control and for another control type, so callers may pass a
  // lookup result unchecked.
  if (auto* e = dynamic_cast<packs::TAdvEdit*>(Control)) e->SetFloatValue(Value);
}

}  // namespace

// The channel number is the message index in the current project. Null comes back without a
// project, for an index out of range or for a message without signals, so callers test the result
// before use.
TCANSignal* TfrmMain::SvSignal(int32_t Channel) const {
  TDBCProject* project = SVDBCProcess ? SVDBCProcess->GetCurrentProject() : nullptr;
  if (!project || Channel < 0 || Channel >= project->GetMessageCount()) return nullptr;
  TCANMessage* m = project->GetMessage(Channel);
  return m && m->GetSignalCount() > 0 ? m->GetSignal(0) : nullptr;
}

// A negative channel stands for CurrentSvChannel, and 0 is returned when the combo does not exist.
uint8_t TfrmMain::GetSvChannelFunction(int32_t Channel) const {
  if (Channel < 0) Channel = CurrentSvChannel;
  auto* f = Find<vcl::TComboBox>("ecbSVFunction" + std::to_string(Channel));
  if (!f) return 0;
  const uint8_t code = FunctionTextToCode(f->Text());
  // The text "Voltage" has to end as code 18 here, since the general text table may answer 19 or 0
  // for it. The type 0 decode writes that text by hand for the same code.
  return code == 19 || code == 0 ? (f->Text() == "Voltage" ? 18 : code) : code;
}

// Tells which parameter types apply to the current function. The answer is right only after type 0
// was handled, and for type 13 after type 9, because it reads the members those two set.
bool TfrmMain::OutputParamWanted(uint8_t ParamType) const {
  const uint8_t f = CurrentChannelFunction;
  switch (ParamType) {
    case 8:
      return f == 5 || f == 13 || f == 17;
    case 10:
      return !(f == 1 || f == 18 || f == 20);
    case 13:
      return SpecificDefaultValue;
    case 14:
    case 15:
      return f == 18 || f == 20;
    case 16:
    case 17:
    case 18:
      return f == 15;
    default:
      return true;
  }
}

// Applies one parameter reply to the form and the signal. Values are taken from the reply of the
// given node, and a control or signal that does not exist is skipped without an error.
void TfrmMain::DecodeOutputParam(int32_t Channel, uint8_t ParamType, int32_t Node) {
  auto byte = [&](int pos) { return static_cast<uint32_t>(GetReplyByte(pos, Node)); };
  const uint32_t bits = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
  // Computed for every type, though only the floating-point ones use it; the others read the
  // single bytes.
  const double value = FloatFromBytes(bits);
  TCANSignal* signal = SvSignal(Channel);
  const uint8_t f = CurrentChannelFunction;
  switch (ParamType) {
    case 0: {
      // Byte 4 gives the main kind and byte 5 refines it only for kind 7: 7 with 132 is function
      // 13, 8 alone is 18, 9 alone is 20. Any other combination falls back to function 1.
      uint8_t code = 1;
      if (byte(4) == 7) {
        switch (byte(5)) {
          case 129:
            code = 17;
            break;
          case 131:
            code = 15;
            break;
          case 132:
            code = 13;
            break;
          case 133:
            code = 5;
            break;
          default:
            code = 1;
            break;
        }
      } else if (byte(4) == 8) {
        code = 18;
      } else if (byte(4) == 9) {
        code = 20;
      }
      // From here on a negative channel in GetSvChannelFunction means this one.
      CurrentSvChannel = Channel;
      if (auto* combo = ContextCombo("ecbSVFunction")) {
        vcl::String text;
        if (code == 18)
          text = "Voltage";
        else
          FunctionCodeToText(code, text);
        SelectComboItem(combo, text);
        SvFunctionChanged = combo->Text() != FunctionTextBefore;
      }
      // The bit is inverted against the member: a set bit gives ByteOrder 0, and the encode sets
      // it again for 0.
      ByteOrder = (byte(6) & 1) ? 0 : 1;
      if (signal) {
        uint8_t type = svtUnsigned;
        // The signed bit is tested last and wins if both bits are set; with neither the signal is
        // unsigned.
        if (byte(6) & 4) type = svtSingle;
        if (byte(6) & 2) type = svtSigned;
        signal->SetValueType(type);
      }
      CurrentChannelFunction = code;
      break;
    }
    // Two 16-bit numbers share the value: bytes 16 and 1 in positions 4 and 5 give start bit 16 +
    // 256 = 272.
    case 3:
      if (signal) {
        signal->SetStartBit(static_cast<int32_t>(byte(4) | byte(5) << 8));
        signal->SetBitLength(static_cast<int32_t>(byte(6) | byte(7) << 8));
      }
      break;
    // Four decimals remove the noise of single precision: 0.1 arrives as 0.10000000149 and is
    // stored as 0.1 again.
    case 4:
      if (signal) signal->SetFactor(Rounded(value, 4));
      break;
    case 5:
      if (signal) signal->SetOffset(Rounded(value, 4));
      break;
    // One parameter serves two edits: functions 5 and 17 read it as duty cycle, 13 as frequency,
    // and other functions drop it.
    case 8:
      if (f == 5 || f == 17) SetEditValue(ContextControl("SVDutyCycle"), Rounded(value, 2));
      if (f == 13) SetEditValue(ContextControl("SVFrequency"), Rounded(value, 2));
      break;
    case 9: {
      // Cleared before the control lookup, so that an early exit does not leave the flag of an
      // earlier channel standing.
      SpecificDefaultValue = false;
      auto* state = FindSvDefaultStateControl();
      if (!state) break;
      // With bit 0 set the state text is left alone here, since the number itself arrives with
      // type 13. Otherwise bit 1 chooses between the two fixed words.
      if (byte(4) & 1)
        SpecificDefaultValue = true;
      else
        SelectComboItem(state, (byte(4) & 2) ? "GND" : "Not Connected");
      if (f == 5 || f == 13 || f == 17)
        if (auto* inv = dynamic_cast<vcl::TCheckBox*>(ContextControl("SVInverted_Level")))
          inv->SetChecked((byte(4) & 4) != 0);
      break;
    }
    case 10:
      SetEditValue(ContextControl("SVHigh_Level"), Rounded(value, 2));
      break;
    case 11:
    case 12:
      if (f != 1) SetEditValue(FindSvLimitControl(ParamType == 11), Rounded(value, 2));
      break;
    case 13:
      if (auto* state = FindSvDefaultStateControl()) {
        char text[32];
        // One decimal is shown and a trailing ".0" dropped: 5 appears as "5" and 2.5 stays "2.5".
        std::snprintf(text, sizeof text, "%.1f", Rounded(value, 2));
        std::string t = text;
        if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
        state->SetText(t);
        DefaultStateOnEntry.clear();
        NormalizeSvDefaultState(state);
      }
      break;
    case 14:
      // Only stored, because the range combo is selected from both limits together. Type 14
      // therefore has to be decoded before type 15.
      OutputRangeMin = RangeLimit(Rounded(value, 2));
      break;
    case 15: {
      OutputRangeMax = RangeLimit(Rounded(value, 2));
      const char* name = f == 18 ? "SVVoltage_Range" : f == 20 ? "SVCurrent_Range" : nullptr;
      if (name) SelectRangeFromLimits(ContextCombo(name), OutputRangeMin, OutputRangeMax);
      break;
    }
    // The nine pattern bytes are spread over three parameters: 16 brings index 0, 17 brings 1 to 4
    // and 18 brings 5 to 8. The combo is updated at 18, so the other two must have arrived by
    // then.
    case 16:
      SvPattern[0] = static_cast<uint8_t>(byte(4));
      break;
    case 17:
      for (int i = 0; i < 4; ++i) SvPattern[1 + i] = static_cast<uint8_t>(byte(4 + i));
      break;
    case 18:
      for (int i = 0; i < 4; ++i) SvPattern[5 + i] = static_cast<uint8_t>(byte(4 + i));
      ShowPatternInCombo(ContextCombo("SVOutput_Pattern"), SvPattern);
      break;
    default:
      break;
  }
}

// Fills V from the form and returns false when the parameter does not apply to the function or its
// control or signal is not there. Several cases only OR bits in or write some of the bytes, so V
// has to be zeroed by the caller.
bool TfrmMain::EncodeOutputParam(int32_t Channel, uint8_t ParamType, uint8_t (&V)[4]) {
  TCANSignal* signal = SvSignal(Channel);
  uint8_t f = CurrentChannelFunction;
  auto number = [&](vcl::TControl* c) -> bool {
    if (!c) return false;
    FloatToBytes(TextNumber(c->Text()), V);
    return true;
  };
  switch (ParamType) {
    case 0: {
      auto* combo = ContextCombo("ecbSVFunction");
      f = combo ? GetSvChannelFunction(Channel) : 0;
      // Reverse of the type 0 decode: function 13 gives 7 and 132, function 18 gives 8 and 0.
      V[0] = f == 1 ? 0 : f == 18 ? 8 : f == 20 ? 9 : 7;
      V[1] = f == 5 ? 133 : f == 13 ? 132 : f == 15 ? 131 : f == 17 ? 129 : 0;
      V[2] = ByteOrder == 0 ? 1 : 0;
      if (signal && signal->ValueType == svtSigned) V[2] |= 2;
      if (signal && signal->ValueType == svtSingle) V[2] |= 4;
      // Stored for the parameters that follow; each later call takes its f from this member.
      CurrentChannelFunction = f;
      return true;
    }
    case 3:
      if (f == 1 || !signal) return false;
      V[0] = static_cast<uint8_t>(signal->StartBit),
      V[1] = static_cast<uint8_t>(signal->StartBit >> 8);
      V[2] = static_cast<uint8_t>(signal->BitLength),
      V[3] = static_cast<uint8_t>(signal->BitLength >> 8);
      return true;
    case 4:
    case 5:
      if (f == 1 || !signal) return false;
      FloatToBytes(ParamType == 4 ? signal->Factor : signal->Offset, V);
      return true;
    case 8:
      if (f == 5 || f == 17) return number(ContextControl("SVDutyCycle"));
      if (f == 13) return number(ContextControl("SVFrequency"));
      // Function 15 has no edit for this parameter, so a constant 50 is sent.
      if (f == 15) {
        FloatToBytes(50, V);
        return true;
      }
      return false;
    case 9: {
      SpecificDefaultValue = false;
      auto* state = FindSvDefaultStateControl();
      if (!state) return false;
      const std::string text = state->Text();
      // Any text other than the two fixed words counts as a number, and the flag set here lets
      // type 13 through afterwards.
      if (text != "Not Connected" && text != "GND") {
        V[0] |= 1;
        SpecificDefaultValue = true;
      }
      if (text == "GND") V[0] |= 2;
      if (f == 5 || f == 13 || f == 17)
        if (auto* inv = dynamic_cast<vcl::TCheckBox*>(ContextControl("SVInverted_Level"));
            inv && inv->Checked())
          V[0] |= 4;
      return true;
    }
    case 10:
      if (f == 1 || f == 18 || f == 20) return false;
      return number(ContextControl("SVHigh_Level"));
    case 11:
    case 12:
      if (f == 1) return false;
      return number(FindSvLimitControl(ParamType == 11));
    case 13:
      if (!SpecificDefaultValue) return false;
      return number(FindSvDefaultStateControl());
    case 14:
    // Both limits are read from the combo anew on each call, so unlike the decode these two do not
    // depend on their order.
    case 15: {
      const char* name = f == 18 ? "SVVoltage_Range" : f == 20 ? "SVCurrent_Range" : nullptr;
      auto* range = name ? ContextCombo(name) : nullptr;
      if (!range) return false;
      SetRangeLimitsFromCombo(range);
      FloatToBytes(ParamType == 14 ? OutputRangeMin : OutputRangeMax, V);
      return true;
    }
    case 16:
    case 17:
    case 18: {
      auto* pattern = f == 15 ? ContextCombo("SVOutput_Pattern") : nullptr;
      if (!pattern) return false;
      TPatternArr p{};
      TPatternManager::TextToBytes(pattern->Text(), p);
      if (ParamType == 16)
        V[0] = p[0];
      else
        for (int i = 0; i < 4; ++i) V[i] = p[(ParamType == 17 ? 1 : 5) + i];
      return true;
    }
    // A type without a case is accepted with V as the caller passed it.
    default:
      return true;
  }
}

void TfrmMain::Decode48ChannelParam(int32_t Channel, uint8_t ParamType, int32_t Node) {
  auto byte = [&](int pos) { return static_cast<uint32_t>(GetReplyByte(pos, Node)); };
  switch (ParamType) {
    case 0: {
      uint8_t f = 1, mode = 0;
      if (byte(4) == 4) {
        // Index 0 is a filler, as the check below lets only 1 to 7 through: 3 gives function 9 and
        // 7 gives function 3.
        static const uint8_t kBy5[] = {1, 4, 5, 9, 10, 11, 12, 3};
        f = byte(5) >= 1 && byte(5) <= 7 ? kBy5[byte(5)] : 1;
      } else if (byte(4) == 10 || byte(4) == 11) {
        f = 2;
        // 10 becomes output mode 1 and 11 becomes mode 2; mode 0 means the channel is no output.
        mode = static_cast<uint8_t>(byte(4) - 9);
      }
      vcl::String text;
      FunctionCodeToText(f, text);
      if (auto* function = ContextCombo("ecbFunction")) SelectComboItem(function, text);
      if (mode != 0) {
        OutputTypeCodeToText(mode, text);
        if (auto* out = ContextCombo("Mode_Out")) SelectComboItem(out, text);
      }
      // Functions 2 and 3 leave ByteOrder as the previous channel set it.
      if (f != 2 && f != 3) ByteOrder = (byte(6) & 1) ? 0 : 1;
      CurrentChannelFunction = f;
      if (MeasurementRunning) Ops().SetLiveChannelInfo(Channel, LastChannelCanId, f, 0);
      break;
    }
    case 1:
      if (auto* edge = dynamic_cast<vcl::TRadioGroup*>(ContextControl("ergPWM_Edge"))) {
        // With neither bit set the selection stays as it was; with both, the second one wins.
        if (byte(6) & 1) edge->SetItemIndex(0);
        if (byte(6) & 2) edge->SetItemIndex(1);
      }
      break;
    case 2: {
      const uint32_t us = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
      if (auto* rate = ContextCombo("_Rate")) {
        // A rate the list does not offer leaves the combo unchanged.
        const int i = rate->Items().IndexOf(MicrosecondsToRateText(us));
        if (i >= 0) rate->SetItemIndex(i);
      }
      break;
    }
    case 8:
      // Channels 0 to 3 have a range combo each, with the item index in byte 5. Channels 8 to 15
      // share one thermocouple combo, so the last one decoded is shown; its value counts from 1,
      // and 0 is ignored.
      if (Channel >= 0 && Channel <= 3) {
        auto* range = ContextCombo("_ADC_" + std::to_string(Channel));
        if (range && static_cast<int>(byte(5)) < range->Items().Count())
          range->SetItemIndex(static_cast<int>(byte(5)));
      } else if (Channel >= 8 && Channel <= 15) {
        auto* tc = Find<vcl::TComboBox>("ecbColwen48TCType");
        const int item = static_cast<int>(byte(4)) - 1;
        if (tc && item >= 0 && item < tc->Items().Count()) tc->SetItemIndex(item);
      }
      break;
    default:
      break;
  }
}

bool TfrmMain::Encode48ChannelParam(int32_t Channel, uint8_t ParamType, uint8_t (&V)[4]) {
  const uint8_t kind = ChannelKindOf(Channel);
  switch (ParamType) {
    case 0: {
      auto* function = ContextCombo("ecbFunction");
      const uint8_t f = function ? FunctionTextToCode(function->Text()) : 0;
      auto* out = ContextCombo("Mode_Out");
      const uint8_t mode = out ? OutputTypeTextToCode(out->Text()) : 0;
      V[0] = 4;
      if (f == 1) V[0] = 0;
      // An output whose mode is neither 1 nor 2 keeps the 4 set above.
      if (f == 2) V[0] = mode == 1 ? 10 : mode == 2 ? 11 : V[0];
      static const struct {
        uint8_t f, v;
      } kV5[] = {{4, 1}, {5, 2}, {9, 3}, {10, 4}, {11, 5}, {12, 6}};
      for (const auto& e : kV5)
        if (e.f == f) V[1] = e.v;
      // The layout is written before the bits below are ORed in, so that they add to it.
      if (kind == 0 || kind == 1) AnalogLayout(Channel, V);
      if (ByteOrder == 0) V[2] |= 1;
      if (f == 4 || f == 5 || (f >= 9 && f <= 12)) {
        V[2] |= 0x44;
        V[3] = 4;
      }
      // Replaces all three bytes, including the byte-order bit, so it has to stay after the steps
      // above. The decode does not read that bit for function 2 either.
      if (f == 2) V[1] = 128, V[2] = 165, V[3] = 2;
      CurrentChannelFunction = f;
      return true;
    }
    case 1: {
      // Relies on type 0 having been encoded for this channel just before.
      if (CurrentChannelFunction < 2) return false;
      auto* function = ContextCombo("ecbFunction");
      const uint8_t f = function ? FunctionTextToCode(function->Text()) : 1;
      // Item 0 gives 1 and item 1 gives 2, the bits the decode tests. No selection gives 0, and
      // function 2 sends 4 whatever is selected.
      if (auto* edge = dynamic_cast<vcl::TRadioGroup*>(ContextControl("ergPWM_Edge")))
        V[2] = f == 2 ? 4
                      : static_cast<uint8_t>(edge->ItemIndex() >= 0 && edge->ItemIndex() < 8
                                                 ? 1 << edge->ItemIndex()
                                                 : 0);
      return true;
    }
    case 2: {
      // Channels 0, 8, 12 and 78 send a rate whatever their function; other channels need function
      // code 3 or higher.
      if (!(Channel == 0 || Channel == 8 || Channel == 12 || Channel == 78 ||
            CurrentChannelFunction >= 3))
        return false;
      auto* rate = ContextCombo("_Rate");
      uint32_t us = rate ? RateTextToMicroseconds(rate->Text()) : 0;
      // A rate of zero is replaced by one second.
      if (us == 0) us = 1000000;
      for (int i = 0; i < 4; ++i) V[i] = static_cast<uint8_t>(us >> (8 * i));
      return true;
    }
    case 8:
      if (Channel >= 0 && Channel <= 3) {
        auto* range = ContextCombo("_ADC_" + std::to_string(Channel));
        V[0] = 1;
        // No selection is -1 and is sent as range 0.
        V[1] = static_cast<uint8_t>(range ? std::max(0, range->ItemIndex()) : 0);
      } else if (Channel >= 8 && Channel <= 15) {
        auto* tc = Find<vcl::TComboBox>("ecbColwen48TCType");
        if (!tc) return false;
        // Counts from 1, so no selection is sent as 0, which the decode ignores.
        V[0] = static_cast<uint8_t>(tc->ItemIndex() + 1);
      }
      return true;
    default:
      return true;
  }
}
