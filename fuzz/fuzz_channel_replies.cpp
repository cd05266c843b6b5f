// The channel-group and per-channel decodes on arbitrary reply bytes for every product type, and
// the CAN ID exit check, the output channels' default states, limits and signal panel and the
// import steps on arbitrary texts. Byte 0 picks the product, byte 1 the road; the rest is the reply
// or the text. Every combo must keep a selection inside its list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSeeds.h"
#include "module/ChannelCodes.h"
#include "mainwindow/MainForm.h"
#include "packs/AdvEdit.h"
#include "sim/ProductCodes.h"

namespace {

// Drives one main form along five roads, chosen by the second byte modulo 5: group and channel
// replies, CAN ID entry, output flags, output channel settings and import values. The product code
// is set first, so that each road runs against the chosen product. The form is created once and
// kept for the whole process, so its controls carry state from one input to the next and a failure
// can depend on earlier inputs. Along the way the listed combos are checked, and a selection
// outside its list ends the run with a trap.
TfrmMain& Form() {
  static TfrmMain* form = new TfrmMain(nullptr);
  return *form;
}

// Traps when a combo's index is below -1 or not below its item count; -1 means no selection and
// passes. With 3 items, -1 to 2 pass and 3 traps. A name for which Find gives null is skipped, so
// a control renamed in the form must be renamed here too to stay checked.
void CheckCombos(TfrmMain& f) {
  for (const char* name : {"ecbADC_ID03",
                           "ecbADC_Rate03",
                           "ecbTC_Rate47",
                           "ecbDigit_Rate_In",
                           "ecbFunction1",
                           "ecbFunction2",
                           "ecbFunction3",
                           "ecbFunction4",
                           "ecbMode_Out1",
                           "ecbMode_Out2",
                           "ecbEndian",
                           "ecbTCType",
                           "ecbOstrelxxTCType",
                           "ecbOstrelxxTC_Rate03",
                           "ecbOstrelxxTC_Rate2831",
                           "ecbPulseFunction1",
                           "ecbPulseFunction4",
                           "ecbColwen48SR_ADC_0",
                           "ecbColwen48TCType",
                           "ecbColwen48ADC_Rate03",
                           "ecbAccelerometer_Scale",
                           "ecbAccelerometer_Rate",
                           "ecbSVFunction0",
                           "ecbSVFunction7",
                           "ecbSVVoltage_Range0",
                           "ecbSVDefault_State_Volt0",
                           "ecbSVDefault_State_PWM3",
                           "ecbSVSignalDataType",
                           "ecbRTD_Type_0",
                           "ecbRTD_Rate03",
                           "ecbIEPE_Rate2"})
    if (auto* c = f.Find<vcl::TComboBox>(name))
      if (c->ItemIndex() < -1 || c->ItemIndex() >= c->Items().Count()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The explicit lengths keep the zero bytes, at which a plain C string would end. The second
  // bytes 0, 1 and 2 start one seed on each of those roads. The middle literal is split because \1
  // followed by 7 would be read as the single octal escape \17.
  AddSeedCorpus(argc, argv, "fuzz-channel-replies-seeds",
                {std::string("\3\0\xab\x81\x01\0\0\x5f\x98\x01", 10),
                 std::string("\3\1"
                             "7e2"),
                 std::string("\x0c\2\x62\x00", 4)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both selector bytes are needed; the payload after them may be empty.
  if (size < 2) return 0;
  TfrmMain& f = Form();
  const auto& models = productcodes::kKnownModels;
  f.eeProductCode->SetText(models[data[0] % models.size()].hex);
  const uint8_t road = data[1] % 5;
  if (road == 0) {
    // Cleared first, so a short input leaves zeros rather than bytes of the previous reply: a size
    // of 5 copies 3 bytes and leaves 5 zeros.
    f.Exchange.ReplyBytes = {};
    std::memcpy(f.Exchange.ReplyBytes.data(), data + 2, std::min<size_t>(8, size - 2));
    f.CollectedReplies = false;
    for (uint8_t c : {161, 163, 165, 167, 169, 171, 173, 175, 181, 193, 209, 211, 215}) {
      f.ApplyGroupReply(c);
      CheckCombos(f);
    }
    for (int32_t ch : {0, 3, 8, 9, 12, 16, 19, 24, 27, 32, 39, 40, 60, 63, 72, 78, 82}) {
      // Reset for each channel, so that none starts with the group left by the one before.
      f.ParameterGroup = nullptr;
      f.ApplyChannelIdReply(ch, f.GetNodeId());
      for (uint8_t p = 0; p <= 18; ++p) {
        // Names the same channel and parameter as the reply applied next; keep the two calls in
        // step.
        f.SetParamErrorContext(ch, p);
        f.ApplyChannelParamReply(ch, p, f.GetNodeId());
      }
      CheckCombos(f);
    }
    // The product byte is used twice, so this kind follows the parity of the byte that picked the
    // product.
    f.AdditionalSensorKind = data[0] & 1;
    for (int32_t ch = 1; ch <= 4; ++ch)
      for (uint8_t p : {8, 9}) f.ApplyCombiReply(ch, p, f.GetNodeId());
    CheckCombos(f);
  } else if (road == 1) {
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    for (const char* name : {"ecbADC_ID03", "ecbADC_ID47", "ecbDigit_ID_Out"}) {
      auto* id = f.Find<vcl::TComboBox>(name);
      // Enter, text, exit follows the order in which a user's edit reaches the handlers.
      f.eComboIDEnter(id);
      id->SetText(text);
      f.eComboIDExit(id);
      // The form outlives the input, so entries added by typed texts would pile up over the whole
      // run.
      if (id->Items().Count() > 64) id->Items().Clear();
    }
    CheckCombos(f);
  } else if (road == 3) {
    // Default states, limits and range changes of the output channels.
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    // The product byte also picks the output channel, 0 to 7: a byte of 13 gives the suffix 5 for
    // the control names below.
    const std::string n = std::to_string(data[0] % 8);
    auto* state = f.Find<vcl::TComboBox>("ecbSVDefault_State_Volt" + n);
    f.eComboDefaultStateEnter(state);
    char key = 'x';
    f.eComboDefaultStateKeyPress(state, key);
    state->SetText(text);
    f.eComboBoxChange(state);
    // Set again so that the exit handler gets the raw text, whatever the change handler did with
    // it.
    state->SetText(text);
    f.eComboDefaultStateExit(state);
    if (state->Items().Count() > 32) state->Items().Clear();
    auto* max = f.Find<packs::TAdvEdit>("aeSVMax_Value_Volt" + n);
    max->SetText(text);
    auto* range = f.Find<vcl::TComboBox>("ecbSVVoltage_Range" + n);
    // The range changes after the arbitrary limit was entered, so ApplySvRange has to deal with
    // that text.
    range->SetItemIndex(static_cast<int>(data[0] % 3));
    f.ApplySvRange(range);
    (void)f.IsSvValueInRange("aeSVMax_Value_PWM" + n, text);
    // The signal panel of the channel and its ID, typed.
    f.SvFocusChannel(max);
    // The handlers run after each single edit, so they also meet a new text in one field beside
    // older contents in the others.
    for (const char* edit :
         {"aeSVSignalScale", "aeSVSignalOffset", "aeSVSignalBitCount", "aeSVSignalBitStart"}) {
      f.Find<packs::TAdvEdit>(edit)->SetText(text);
      f.aeSVSignalScaleOffsetChange(f.Find<packs::TAdvEdit>(edit));
      f.aeSVSignalBitCountChange(nullptr);
      f.aeSVSignalBitStartChange(nullptr);
    }
    f.Find<vcl::TComboBox>("ecbSVSignalDataType")->SetText(text);
    f.SVSignalDataTypeChange(nullptr);
    auto* svId = f.Find<vcl::TComboBox>("ecbSVCAN_ID" + n);
    svId->SetText(text);
    f.eComboBoxChange(svId);
    if (svId->Items().Count() > 32) svId->Items().Clear();
    CheckCombos(f);
  } else if (road == 4) {
    // Import steps on arbitrary values.
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    TReadWriteControlStruc c;
    c.TextValue = text;
    // Bytes 3 to 6 form a little-endian number, so 01 02 00 00 gives 513; the size check guards
    // the read of byte 6. These bytes also belong to the text, which starts at byte 2. The top
    // byte is widened to unsigned because, shifted as an int, a value of 0x80 or more would reach
    // the sign bit.
    c.IntValue =
        size > 6
            ? static_cast<int32_t>(data[3] | data[4] << 8 | data[5] << 16 | uint32_t{data[6]} << 24)
            : 0;
    c.AddWhenMissing = data[0] & 1;
    for (const char* name :
         {"ecbADC_ID03", "ecbOstrelxxTC_Rate03", "ecbSR_ADC_1", "ecbHwRange", "ecbFunction2"}) {
      auto* combo = f.Find<vcl::TComboBox>(name);
      c.Control = combo;
      // Drops the "ecb" prefix: "ecbHwRange" becomes "HwRange".
      c.NamePart = std::string(name).substr(3);
      c.WantedTag = data[0] & 2 ? 255 : 0;
      f.ImportComboValue(c);
      if (combo->Items().Count() > 64) combo->Items().Clear();
    }
    // Reuses the record after the loop, whose last pass set it up for ecbFunction2.
    f.ImportPattern(c);
    CheckCombos(f);
  } else {
    // Takes the payload in pairs and leaves out an odd last byte: with a size of 5, bytes 2 and 3
    // are decoded and byte 4 is not.
    for (size_t at = 2; at + 1 < size; at += 2) {
      f.DecodeDigitalOutputs(data[at], data[at + 1]);
      (void)PinFunctionFromFlags(data[at]);
      CheckCombos(f);
    }
  }
  return 0;
}
