// Vehicle conversion rules: named output samplings (original samples, interpolation or
// resampling at a rate) and their assignment to the items of a recording, kept in ".vcr" INI
// files. ReadChannelSettings turns a preset into the converter's per-item export settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/export/PointReader.h"

class TyvdRoot;

struct TdvConversionRule {
  std::string Name;
  uint8_t Method = 0;  // 0 interpolate, 1 resample, 2 original samples
  int32_t Rate = 0;    // period in units of the time precision
};
using TdvConversionRules = std::vector<TdvConversionRule>;

// The method of a method text ("extract original samples" 2, "interpolate samples" 0,
// "resample data" 1); any other text gives 0.
uint8_t ConversionMethodOfText(const std::string& Text);

// The settings of the preset FileName (a full path) for Root's items: one element per item
// section that matches an item of Root by handle, path and name and names a rule exactly. Rules
// gets the preset's rules. A missing or unreadable file gives no settings.
void ReadChannelSettings(const TyvdRoot& Root, const std::string& FileName,
                         TdvChannelsSettings& Settings, TdvConversionRules& Rules);
