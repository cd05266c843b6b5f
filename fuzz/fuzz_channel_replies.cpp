// The channel-group and per-channel decodes on arbitrary reply bytes for every product type, and the CAN ID exit
// check on arbitrary texts. Byte 0 picks the product, byte 1 the road; the rest is the reply or
// the text. Every combo must keep a selection inside its list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSeeds.h"
#include "module/ChannelCodes.h"
#include "module/MainForm.h"
#include "sim/ProductCodes.h"

namespace {

TfrmMain& Form() {
  static TfrmMain* form = new TfrmMain(nullptr);
  return *form;
}

void CheckCombos(TfrmMain& f) {
  for (const char* name : {"ecbADC_ID03", "ecbADC_Rate03", "ecbTC_Rate47", "ecbDigit_Rate_In",
                           "ecbFunction1", "ecbFunction2", "ecbFunction3", "ecbFunction4",
                           "ecbMode_Out1", "ecbMode_Out2", "ecbEndian", "ecbTCType",
                           "ecbOstrelxxTCType", "ecbOstrelxxTC_Rate03", "ecbOstrelxxTC_Rate2831"})
    if (auto* c = f.Find<vcl::TComboBox>(name))
      if (c->ItemIndex() < -1 || c->ItemIndex() >= c->Items().Count()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  AddSeedCorpus(argc, argv, "fuzz-channel-replies-seeds",
                {std::string("\3\0\xab\x81\x01\0\0\x5f\x98\x01", 10),
                 std::string("\3\1" "7e2"), std::string("\x0c\2\x62\x00", 4)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TfrmMain& f = Form();
  const auto& models = productcodes::kKnownModels;
  f.eeProductCode->SetText(models[data[0] % models.size()].hex);
  const uint8_t road = data[1] % 3;
  if (road == 0) {
    f.Exchange.ReplyBytes = {};
    std::memcpy(f.Exchange.ReplyBytes.data(), data + 2, std::min<size_t>(8, size - 2));
    f.CollectedReplies = false;
    for (uint8_t c : {161, 163, 165, 167, 169, 171, 173, 175, 181, 193, 209, 211, 215}) {
      f.ApplyGroupReply(c);
      CheckCombos(f);
    }
    for (int32_t ch : {0, 8, 9, 12, 40, 60, 63, 72}) {
      f.ApplyChannelIdReply(ch, f.GetNodeId());
      for (uint8_t p : {0, 2, 8}) f.ApplyChannelParamReply(ch, p, f.GetNodeId());
      CheckCombos(f);
    }
  } else if (road == 1) {
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    for (const char* name : {"ecbADC_ID03", "ecbADC_ID47", "ecbDigit_ID_Out"}) {
      auto* id = f.Find<vcl::TComboBox>(name);
      f.eComboIDEnter(id);
      id->SetText(text);
      f.eComboIDExit(id);
      if (id->Items().Count() > 64) id->Items().Clear();
    }
    CheckCombos(f);
  } else {
    for (size_t at = 2; at + 1 < size; at += 2) {
      f.DecodeDigitalOutputs(data[at], data[at + 1]);
      (void)PinFunctionFromFlags(data[at]);
      CheckCombos(f);
    }
  }
  return 0;
}
