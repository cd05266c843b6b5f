/*
 * Turns rule lists and vehicle presets into INI text and back, and joins a preset to a recording
 * to get per-item export settings. Reading parses the whole text in memory through OpenIni and
 * then ReadRule; writing fills an unnamed in-memory INI through WriteRule and hands it to Store. A
 * rules list uses the bare rule name as section name, while a preset marks its sections with the
 * prefixes "rule:" and "item:". ReadChannelSettings combines both sides, the parsed preset and the
 * recording's signals.
 */
#include "viewer/workspace/ConversionRules.h"

#include <exception>
#include <fstream>
#include <sstream>
#include <memory>

#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CDLLStructure.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CYVSFunctions.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

const char* const kConversionMethodTexts[3] = {"extract original samples", "interpolate samples",
                                               "resample data"};

namespace {

const char* const* const kMethodTexts = kConversionMethodTexts;
// Maps a position in the text list to the method code of TdvConversionRule, since the two orders
// differ: position 0 gives 2, position 1 gives 0 and position 2 gives 1.
const uint8_t kMethodOfIndex[] = {2, 0, 1};

// Kind has to be five characters long, colon included, because exactly five are compared. Case is
// ignored, so "Rule:Fast" counts as a rule.
bool IsKind(const std::string& Section, const char* Kind) {
  return Section.size() >= 5 && CompareText(Section.substr(0, 5), Kind) == 0;
}

// The INI text of FileName; raises when the file cannot be read or holds no text.
std::unique_ptr<TMemIniFile> OpenIni(const std::string& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) throw EConversionRulesError("cannot open " + FileName);
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw EConversionRulesError("cannot read " + FileName);
  // A zero byte is taken as the sign of binary content, which is refused here instead of being
  // parsed as sections.
  if (text.str().find('\0') != std::string::npos)
    throw EConversionRulesError(FileName + " is no text file");
  auto ini = std::make_unique<TMemIniFile>("");
  TStringList lines;
  lines.SetText(text.str());
  ini->SetStrings(lines);
  return ini;
}

// A missing key falls back to original samples at "200 ms" without a description, so a bare
// section header still yields a complete rule.
TdvRuleRow ReadRule(TMemIniFile& Ini, const std::string& Section, const std::string& Name) {
  return {Name, Ini.ReadString(Section, "Method", kMethodTexts[0]),
          Ini.ReadString(Section, "Rate", "200 ms"), Ini.ReadString(Section, "Description", "")};
}

void WriteRule(TMemIniFile& Ini, const std::string& Section, const TdvRuleRow& Rule) {
  Ini.WriteString(Section, "Method", Rule.Method);
  Ini.WriteString(Section, "Rate", Rule.Rate);
  Ini.WriteString(Section, "Description", Rule.Description);
}

// Writes Ini's sections as FileName's whole content.
void Store(TMemIniFile& Ini, const std::string& FileName) {
  try {
    // The INI was built without a file name. Giving it one with reload off keeps the sections in
    // memory instead of replacing them with what the file holds.
    Ini.Rename(FileName, false);
    Ini.UpdateFile();
  } catch (const std::exception& e) {
    throw EConversionRulesError(e.what());
  }
}

}  // namespace

TdvRuleRows ReadRulesList(const std::string& FileName) {
  auto ini = OpenIni(FileName);
  TStringList sections;
  ini->ReadSections(sections);
  TdvRuleRows rules;
  for (int i = 0; i < sections.Count(); ++i)
    rules.push_back(ReadRule(*ini, sections[i], sections[i]));
  return rules;
}

void WriteRulesList(const std::string& FileName, const TdvRuleRows& Rules) {
  TMemIniFile ini("");
  for (const TdvRuleRow& r : Rules) WriteRule(ini, r.Name, r);
  Store(ini, FileName);
}

std::vector<TdvPresetSection> ReadVehiclePreset(const std::string& FileName) {
  auto ini = OpenIni(FileName);
  TStringList sections;
  ini->ReadSections(sections);
  std::vector<TdvPresetSection> out;
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string s = sections[i];
    TdvPresetSection p;
    if (IsKind(s, "rule:")) {
      p.IsRule = true;
      p.Rule = ReadRule(*ini, s, s.substr(5));
    } else if (IsKind(s, "item:")) {
      // A handle that is no number becomes 0 and the section is still listed; PresetItem decides
      // later whether it fits an item.
      p.Handle = StrToIntDef(s.substr(5), 0);
      p.Name = ini->ReadString(s, "Name", "");
      p.FullName = ini->ReadString(s, "FullName", "");
      p.RuleName = ini->ReadString(s, "Rule", "");
    } else {
      continue;
    }
    out.push_back(p);
  }
  return out;
}

void WriteVehiclePreset(const std::string& FileName, const TdvRuleRows& Rules,
                        const std::vector<TdvItemRule>& Items) {
  TMemIniFile ini("");
  for (const TdvRuleRow& r : Rules) WriteRule(ini, "rule:" + r.Name, r);
  for (const TdvItemRule& i : Items) {
    const std::string s = "item:" + std::to_string(i.Handle);
    ini.WriteString(s, "Name", i.Name);
    ini.WriteString(s, "FullName", i.FullName);
    ini.WriteString(s, "Rule", i.Rule);
  }
  Store(ini, FileName);
}

uint8_t ConversionMethodOfText(const std::string& Text) {
  for (int i = 0; i < 3; ++i)
    if (Text == kMethodTexts[i]) return kMethodOfIndex[i];
  return 0;
}

std::string VehicleNameOf(const TyvdRoot& Root) {
  return Root.FYVS ? FixedTextToString(Root.FYVS->Structure().vehicle.name) : std::string();
}

const TyvdSignal* PresetItem(const TyvdRoot& Root, const TdvPresetSection& Section) {
  // The range check has to come before the cast to 16 bits, where 65537 would otherwise turn into
  // handle 1.
  if (Section.IsRule || Section.Handle < 0 || Section.Handle > 0xFFFF) return nullptr;
  const TyvdSignal* item = Root.FindSignalByHandle(static_cast<uint16_t>(Section.Handle));
  if (!item || Section.FullName + "/" + Section.Name != item->FullPath() + "/" + item->Name)
    return nullptr;
  return item;
}

void ReadChannelSettings(const TyvdRoot& Root, const std::string& FileName,
                         TdvChannelsSettings& Settings, TdvConversionRules& Rules) {
  Settings.clear();
  Rules.clear();
  if (!FileExists(FileName)) return;
  try {
    const std::vector<TdvPresetSection> sections = ReadVehiclePreset(FileName);
    // Rules are gathered in a pass of their own, so an item section may stand before the rule it
    // names.
    for (const TdvPresetSection& p : sections)
      if (p.IsRule)
        Rules.push_back({p.Rule.Name, ConversionMethodOfText(p.Rule.Method),
                         static_cast<int32_t>(
                             TfrmGlobal::ParseDuration(TfrmGlobal::TimePrecision(), p.Rule.Rate))});
    for (const TdvPresetSection& p : sections) {
      if (!PresetItem(Root, p)) continue;
      // The first rule of that name decides. An item whose rule name matches no rule of the preset
      // gets no setting.
      for (const TdvConversionRule& r : Rules)
        if (r.Name == p.RuleName) {
          TdvChannelSetting c;
          c.ItemHandle = static_cast<uint16_t>(p.Handle);
          c.ConversionMethod = r.Method;
          // The step through uint32_t undoes the sign a large rate gets in the 32-bit field:
          // 3000000000 is held as -1294967296 and comes out as 3000000000 again.
          c.PeriodCount = static_cast<int64_t>(static_cast<uint32_t>(r.Rate));
          Settings.push_back(c);
          break;
        }
    }
  } catch (const std::exception&) {
    // A failure midway must not leave settings for just some of the items. Rules keeps what was
    // gathered until then.
    Settings.clear();
  }
}
