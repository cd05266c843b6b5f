#include "viewer/workspace/ConversionRules.h"

#include <exception>
#include <memory>

#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

const char* const kMethodTexts[] = {"extract original samples", "interpolate samples",
                                    "resample data"};
const uint8_t kMethodOfIndex[] = {2, 0, 1};

bool IsKind(const std::string& Section, const char* Kind) {
  return Section.size() >= 5 && CompareText(Section.substr(0, 5), Kind) == 0;
}

}  // namespace

uint8_t ConversionMethodOfText(const std::string& Text) {
  for (int i = 0; i < 3; ++i)
    if (Text == kMethodTexts[i]) return kMethodOfIndex[i];
  return 0;
}

void ReadChannelSettings(const TyvdRoot& Root, const std::string& FileName,
                         TdvChannelsSettings& Settings, TdvConversionRules& Rules) {
  Settings.clear();
  Rules.clear();
  if (!FileExists(FileName)) return;
  try {
    TMemIniFile ini(FileName);
    TStringList sections;
    ini.ReadSections(sections);
    for (int i = 0; i < sections.Count(); ++i) {
      const std::string s = sections[i];
      if (!IsKind(s, "rule:")) continue;
      TdvConversionRule r;
      r.Name = s.substr(5);
      r.Method = ConversionMethodOfText(ini.ReadString(s, "Method", kMethodTexts[0]));
      r.Rate = static_cast<int32_t>(TfrmGlobal::ParseDuration(TfrmGlobal::TimePrecision(),
                                                              ini.ReadString(s, "Rate", "200 ms")));
      Rules.push_back(r);
    }
    for (int i = 0; i < sections.Count(); ++i) {
      const std::string s = sections[i];
      if (!IsKind(s, "item:")) continue;
      const int32_t handle = StrToIntDef(s.substr(5), 0);
      if (handle < 0 || handle > 0xFFFF) continue;
      const TyvdSignal* item = Root.FindSignalByHandle(static_cast<uint16_t>(handle));
      if (!item) continue;
      const std::string stored =
          ini.ReadString(s, "FullName", "") + "/" + ini.ReadString(s, "Name", "");
      if (stored != item->FullPath() + "/" + item->Name) continue;
      const std::string rule = ini.ReadString(s, "Rule", "");
      for (const TdvConversionRule& r : Rules)
        if (r.Name == rule) {
          TdvChannelSetting c;
          c.ItemHandle = static_cast<uint16_t>(handle);
          c.ConversionMethod = r.Method;
          c.PeriodCount = static_cast<int64_t>(static_cast<uint32_t>(r.Rate));
          Settings.push_back(c);
          break;
        }
    }
  } catch (const std::exception&) {
    Settings.clear();
  }
}
