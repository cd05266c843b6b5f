// Vehicle conversion rules: named output samplings (original samples, interpolation or
// resampling at a rate) and their assignment to the items of a recording, kept in ".vcr" INI
// files; the rules alone are kept in the rules list file "rules.ycr". ReadChannelSettings turns
// a preset into the converter's per-item export settings.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "viewer/export/PointReader.h"

class TyvdRoot;
class TyvdSignal;

struct TdvConversionRule {
  std::string Name;
  uint8_t Method = 0;  // 0 interpolate, 1 resample, 2 original samples
  int32_t Rate = 0;    // period in units of the time precision
};
using TdvConversionRules = std::vector<TdvConversionRule>;

// The method texts in list order: "extract original samples", "interpolate samples",
// "resample data".
extern const char* const kConversionMethodTexts[3];
inline constexpr const char* kDoNotExtract = "Do not extract";
inline constexpr const char* kRulesListFile = "rules.ycr";

// One rule as the rules grid shows it: name, method text, rate text and description.
struct TdvRuleRow {
  std::string Name, Method, Rate, Description;
};
using TdvRuleRows = std::vector<TdvRuleRow>;

// One section of a preset in file order: a rule, or an item (handle, name, path, rule name).
struct TdvPresetSection {
  bool IsRule = false;
  TdvRuleRow Rule;
  int32_t Handle = 0;
  std::string Name, FullName, RuleName;
};

// The item assignment a preset stores for one item of the recording.
struct TdvItemRule {
  uint16_t Handle = 0;
  std::string Name, FullName, Rule;
};

// Readers and writers of both files; they raise EConversionRulesError when a file cannot be
// read (unopenable, or not text) or written.
class EConversionRulesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
TdvRuleRows ReadRulesList(const std::string& FileName);
void WriteRulesList(const std::string& FileName, const TdvRuleRows& Rules);
std::vector<TdvPresetSection> ReadVehiclePreset(const std::string& FileName);
void WriteVehiclePreset(const std::string& FileName, const TdvRuleRows& Rules,
                        const std::vector<TdvItemRule>& Items);

// The method of a method text ("extract original samples" 2, "interpolate samples" 0,
// "resample data" 1); any other text gives 0.
uint8_t ConversionMethodOfText(const std::string& Text);

// The vehicle name of Root's vehicle structure (the name presets of the vehicle carry); empty
// without one.
std::string VehicleNameOf(const TyvdRoot& Root);

// The item of Root an item section applies to: same handle, and path + "/" + name equal to the
// item's exactly; null otherwise (also for a rule section).
const TyvdSignal* PresetItem(const TyvdRoot& Root, const TdvPresetSection& Section);

// The settings of the preset FileName (a full path) for Root's items: one element per item
// section that matches an item of Root by handle, path and name and names a rule exactly. Rules
// gets the preset's rules. A missing or unreadable file gives no settings.
void ReadChannelSettings(const TyvdRoot& Root, const std::string& FileName,
                         TdvChannelsSettings& Settings, TdvConversionRules& Rules);
