// The conversion-table manager's files: one <name>.yct per table in the tables folder, the
// legacy assignment files beside them, and the per-device files of the channel-properties folder.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "calibration/ConvTableManager.h"
#include "vcl/IniFiles.h"

namespace fs = std::filesystem;

namespace {

// LoadFromFiles takes table assignments from this file while it exists. SaveToFiles deletes it
// along with the formula file, so a load after a save leaves the assignments in memory untouched.
constexpr const char* kLegacyTables = "ConvTables.ini";
constexpr const char* kLegacyFormulas = "FormulaData.ini";
constexpr const char* kTableExt = ".yct";
// Appended after the full file name, as in "Oil.yct.tmp", so a leftover temporary file does not
// end in .yct and ListTableFiles passes over it.
constexpr const char* kTempExt = ".tmp";

// The size test has to come first, because std::equal reads as many characters from b as a has.
// The casts matter too: tolower is undefined for negative char values.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && EqualNoCase(s.substr(s.size() - tail.size()), tail);
}

// Reads the digits at the end of the text: "InputValue12" gives 12. No trailing digits, or more
// than nine, gives -1; nine digits reach at most 999999999, which fits int32_t, while std::stoi
// throws on a number too large for int.
int32_t TrailingNumberOf(const std::string& Text) {
  size_t end = Text.size(), p = end;
  while (p > 0 && std::isdigit(static_cast<unsigned char>(Text[p - 1]))) --p;
  if (p == end || end - p > 9) return -1;
  return std::stoi(Text.substr(p));
}

// Takes the first run of digits wherever it stands, so "FORMULA_CHANNEL_7" gives 7. The nine-digit
// limit and the -1 result work as in TrailingNumberOf.
int32_t FirstNumberOf(const std::string& Text) {
  size_t p = Text.find_first_of("0123456789");
  if (p == std::string::npos) return -1;
  size_t q = p;
  while (q < Text.size() && std::isdigit(static_cast<unsigned char>(Text[q]))) ++q;
  if (q - p > 9) return -1;
  return std::stoi(Text.substr(p, q - p));
}

// The error_code overload keeps a missing or locked file from throwing. A failed removal is not
// reported, so callers cannot rely on the file being gone.
void RemoveIfPresent(const std::string& Path) {
  std::error_code ec;
  fs::remove(Path, ec);
}

// Writes the INI through a temporary file beside the target, renamed over it once complete, so
// a failed write leaves the old file as it was.
void WriteIniReplacing(vcl::TMemIniFile& Ini, const std::string& Path) {
  // The temporary file sits in the target's own folder because a rename cannot move a file between
  // file systems.
  const std::string temp = Path + kTempExt;
  RemoveIfPresent(temp);
  // Passing false keeps the contents already in memory instead of rereading them under the new
  // name; UpdateFile then writes them to the temporary file.
  Ini.Rename(temp, false);
  try {
    Ini.UpdateFile();
  } catch (...) {
    RemoveIfPresent(temp);
    throw;
  }
  // A failed rename has to end in an exception as well: SaveToFiles depends on it to stop before
  // it deletes old table files.
  std::error_code ec;
  fs::rename(temp, Path, ec);
  if (ec) {
    RemoveIfPresent(temp);
    throw vcl::EIniFileException("Unable to write to " + Path);
  }
}

}  // namespace

// Returns names without the extension, sorted by byte value, so capitals come before small
// letters. LoadFromFiles keeps the first of two spellings in this order. A folder that cannot be
// opened gives an empty list.
std::vector<std::string> TConvTableManager::ListTableFiles() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(Folders.ConvTablesFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string file = it->path().filename().string();
    // The 4 is the length of kTableExt; the two have to change together.
    if (EndsWithNoCase(file, kTableExt)) names.push_back(file.substr(0, file.size() - 4));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The name is checked before the path is built, so an empty name or one with a separator is
// refused without touching the disk. Folder and name are joined directly, which means
// ConvTablesFolder must end in a separator.
bool TConvTableManager::TableFileExists(const std::string& Name) const {
  if (!IsSafeTableName(Name)) return false;
  std::error_code ec;
  return fs::is_regular_file(Folders.ConvTablesFolder + Name + kTableExt, ec);
}

// Assignments are judged by the table files on disk, not by tables_, so this stage works before
// any table is loaded. With AssignmentsOnly, the tables and the current selection stay as they
// were.
void TConvTableManager::LoadFromFiles(bool AssignmentsOnly) {
  const std::string legacy = Folders.ConvTablesFolder + kLegacyTables;
  if (vcl::FileExists(legacy)) {
    vcl::TMemIniFile ini(legacy);
    for (size_t n = 0; n < names_.size(); ++n)
      for (int s = 0; s < kFormulaSlots; ++s) {
        // Slots 8 to 15 keep whatever name they held; LoadDeviceFile leaves out the same range for
        // formulas.
        if (s >= 8 && s <= 15) continue;
        std::string key = "NODE_" + std::to_string(n) + "_CONV_TABLE_" + std::to_string(s);
        std::string name = ini.ReadString("CONV_TABLE_NAMES", key, "");
        // A missing key or a table without a file blanks the slot, so an older name in memory does
        // not survive a legacy load.
        names_[n][s] = TableFileExists(name) ? name : std::string();
      }
  }
  if (AssignmentsOnly) return;
  fileList_ = ListTableFiles();
  // Must be emptied before the loop: CheckTableName compares with tables_, and tables from an
  // earlier load would make their own files look like duplicates.
  tables_.clear();
  currentTable_ = -1;
  for (const std::string& name : fileList_) {
    if (!CheckTableName(name, -1)) continue;  // unsafe or a second spelling of one name
    vcl::TMemIniFile ini(Folders.ConvTablesFolder + name + kTableExt);
    TConvTableData t;
    t.Name = name;
    t.XAxis = ini.ReadString(name, "XAxis", "");
    t.YAxis = ini.ReadString(name, "YAxis", "");
    t.XUnits = ini.ReadString(name, "XUnits", "mV");
    t.YUnits = ini.ReadString(name, "YUnits", "");
    t.Method = ini.ReadInteger(name, "Method", 0);
    t.ConvType = ini.ReadString(name, "ConvType", "");
    tables_.push_back(t);
    const int32_t index = GetTableCount() - 1;
    const std::string values = name + "_CONVTABLEVALUES";
    vcl::TStringList keys;
    ini.ReadSection(values, keys);
    // Minus infinity marks a coordinate not read yet. InputValue1 = 0 fills X and AddPoint refuses
    // the half point; OutputValue1 = 5 fills Y, and AddPoint stores (0, 5) and resets both. An
    // input and its output must therefore follow each other in the file.
    TConvTablePoint pending{-std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
    for (int k = 0; k < keys.Count(); ++k) {
      const std::string key = keys[k];
      int32_t number = TrailingNumberOf(key);
      if (number < 0) continue;
      const std::string suffix = std::to_string(number);
      if (key.find("InputValue") != std::string::npos) {
        pending.X = ini.ReadFloat(values, "InputValue" + suffix, 0);
      } else if (key.find("OutputValue") != std::string::npos) {
        pending.Y = ini.ReadFloat(values, "OutputValue" + suffix, 0);
      }
      AddPoint(pending, index);
    }
  }
}

void TConvTableManager::SaveToFiles(bool DeleteAll) {
  const std::string& folder = Folders.ConvTablesFolder;
  RemoveIfPresent(folder + kLegacyTables);
  RemoveIfPresent(folder + kLegacyFormulas);
  fileList_ = ListTableFiles();
  // Every table goes to its file first; only when all are written do old files go.
  for (const TConvTableData& t : tables_) {
    if (!IsSafeTableName(t.Name)) continue;
    // Opened under the temporary name and then cleared, so that contents left by an interrupted
    // save do not mix with this table.
    vcl::TMemIniFile ini(folder + t.Name + kTableExt + kTempExt);
    ini.Clear();
    ini.WriteString(t.Name, "XAxis", IniText(t.XAxis));
    ini.WriteString(t.Name, "YAxis", IniText(t.YAxis));
    ini.WriteString(t.Name, "XUnits", IniText(t.XUnits));
    ini.WriteString(t.Name, "YUnits", IniText(t.YUnits));
    ini.WriteInteger(t.Name, "Method", t.Method);
    ini.WriteString(t.Name, "ConvType", IniText(t.ConvType));
    const std::string values = t.Name + "_CONVTABLEVALUES";
    // Keys count from 1 and each X is written just before its Y, the order in which LoadFromFiles
    // pairs them.
    for (size_t i = 0; i < t.Points.size(); ++i) {
      ini.WriteFloat(values, "InputValue" + std::to_string(i + 1), t.Points[i].X);
      ini.WriteFloat(values, "OutputValue" + std::to_string(i + 1), t.Points[i].Y);
    }
    WriteIniReplacing(ini, folder + t.Name + kTableExt);
  }
  for (const std::string& file : fileList_) {
    bool current = false, sameIgnoringCase = false;
    for (const TConvTableData& t : tables_) {
      current = current || t.Name == file;
      sameIgnoringCase = sameIgnoringCase || EqualNoCase(t.Name, file);
    }
    // A file whose table is gone stays without deleteAll; another spelling of a table's name goes.
    if (!current && (DeleteAll || sameIgnoringCase)) RemoveIfPresent(folder + file + kTableExt);
  }
  fileList_ = ListTableFiles();
}

// The first byte is the lowest one: 01 02 03 04 gives SN_0x04030201.ini.
std::string TConvTableManager::DeviceFileName(const uint8_t Serial[4]) {
  uint32_t serial = Serial[0] | Serial[1] << 8 | Serial[2] << 16 | uint32_t(Serial[3]) << 24;
  char text[32];
  std::snprintf(text, sizeof text, "SN_0x%08X.ini", serial);
  return text;
}

// Merges the file into the node: slots and formulas the file does not mention keep their values. A
// caller that wants just the file's state has to Clear the node first.
void TConvTableManager::LoadDeviceFile(int32_t Node, const std::string& FileName,
                                       std::vector<std::string>* Names) {
  if (!ValidNode(Node)) return;
  vcl::TMemIniFile ini(FileName);
  if (Names) {
    Names->resize(kSlots);
    for (int s = 0; s < kSlots; ++s)
      (*Names)[s] = ini.ReadString("CHANNEL_NAMES", "CHANNEL_" + std::to_string(s), "");
  }
  for (int s = 0; s < kFormulaSlots; ++s) {
    std::string name = ini.ReadString("CHANNEL_TABLES", "CHANNEL_" + std::to_string(s), "");
    if (!name.empty() && TableFileExists(name)) names_[Node][s] = name;
  }
  vcl::TStringList sections;
  ini.ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string section = sections[i];
    if (section.find("FORMULA_CHANNEL") == std::string::npos) continue;
    int32_t n = FirstNumberOf(section);
    // The number comes from the section's text, so it is checked before it indexes formulas_.
    if (n < 0 || (n >= 8 && n <= 15) || n >= kFormulaSlots) continue;
    TFormulaData& f = formulas_[Node][n];
    f.Use = ini.ReadBool(section, "Use", false);
    f.UnitsY = ini.ReadString(section, "UnitsY", "");
    int32_t count = std::max(0, ini.ReadInteger(section, "Count", 0));
    // The coefficients beyond the highest A<i> present read as 0 and change nothing: the count
    // is cut there, so a huge stored count allocates nothing.
    vcl::TStringList keys;
    ini.ReadSection(section, keys);
    // Stays -1 when no A<i> key exists, which makes the count 0 and the formula undefined. With
    // Count=5 and keys A0 and A2, highest is 2, the count becomes 3 and A[1] reads as 0.
    int32_t highest = -1;
    for (int k = 0; k < keys.Count(); ++k) {
      const std::string key = keys[k];
      if (key.size() < 2 || (key[0] != 'A' && key[0] != 'a')) continue;
      if (!std::all_of(key.begin() + 1, key.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        continue;
      int32_t index = TrailingNumberOf(key);
      highest = std::max(highest, index);
    }
    count = std::min(count, highest + 1);
    f.A.assign(count, 0);
    for (int32_t j = 0; j < count; ++j) f.A[j] = ini.ReadFloat(section, "A" + std::to_string(j), 0);
    f.Count = count;
    f.Defined = count > 0;
  }
}

void TConvTableManager::SaveDeviceFile(int32_t Node, const std::string& FileName,
                                       const std::vector<std::string>* Names) {
  if (!ValidNode(Node)) return;
  // Starts from the existing file's contents, so sections this method does not touch survive the
  // rewrite.
  vcl::TMemIniFile ini(FileName);
  ini.EraseSection("CHANNEL_NAMES");
  if (Names)
    for (size_t s = 0; s < Names->size() && s < static_cast<size_t>(kSlots); ++s) {
      std::string name = IniText((*Names)[s]);
      if (!name.empty()) ini.WriteString("CHANNEL_NAMES", "CHANNEL_" + std::to_string(s), name);
    }
  ini.EraseSection("CHANNEL_TABLES");
  for (int s = 0; s < kFormulaSlots; ++s)
    if (!names_[Node][s].empty())
      ini.WriteString("CHANNEL_TABLES", "CHANNEL_" + std::to_string(s), IniText(names_[Node][s]));
  for (int n = 0; n < kFormulaSlots; ++n) {
    const TFormulaData& f = formulas_[Node][n];
    if (!f.Defined) continue;
    const std::string section = "FORMULA_CHANNEL_" + std::to_string(n);
    // Erased first, so a shorter polynomial does not leave the higher A<j> keys of a longer
    // earlier one behind.
    ini.EraseSection(section);
    ini.WriteBool(section, "Use", f.Use);
    ini.WriteString(section, "UnitsY", IniText(f.UnitsY));
    ini.WriteInteger(section, "Count", f.Count);
    for (int32_t j = 0; j < f.Count && j < static_cast<int32_t>(f.A.size()); ++j)
      ini.WriteFloat(section, "A" + std::to_string(j), f.A[j]);
  }
  WriteIniReplacing(ini, FileName);
}
