/*
 * Writes the calibration report as fixed-width text and keeps its settings and the nominal values
 * in INI files. WriteCalibrationReport loads the settings, asks for a file name, has ReportBuilder
 * turn the manager's channels into lines, writes them and then raises the stored report number.
 * ReportBuilder sorts the points in the manager before anything else, since its tables find points
 * by ReportOrder. The saving methods change an INI object in memory, which reaches the disk with
 * UpdateFile.
 */
#include "calibration/CalibrationReport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"
#include "win/shell.h"

namespace {

constexpr const char* kTab = "\t";
// Indexed by kind number 0-2, like the prefixes below. Both name sections in the INI files, so a
// changed text would leave stored values unread.
constexpr const char* kEquipmentSections[3] = {"ADC TEST EQU", "TC TEST EQU", "RTD TEST EQU"};
constexpr const char* kNominalPrefixes[3] = {"ADC", "TC", "RTD"};

// Fifteen significant digits hide binary rounding residue: 0.1 + 0.2 prints as 0.3.
std::string Number(double V) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", V);
  return buf;
}

std::string Signed(double V) { return (V > 0 ? "+" : "") + Number(V); }

// A line already beyond Length is left whole, so an overlong field pushes the following ones to
// the right.
void PadTo(std::string& Line, size_t Length) {
  if (Line.size() < Length) Line.append(Length - Line.size(), ' ');
}

std::string Padded(std::string Text, size_t Length) {
  PadTo(Text, Length);
  return Text;
}

// Each text is five characters wide, which with ten for the noise fills the 15-character column.
// An ungraded 0 reads as Low.
std::string GradeText(uint8_t Grade) {
  if (Grade <= 1) return "  Low";
  return Grade == 2 ? "  Med" : " High";
}

// Removes every occurrence of What, without regard to case.
std::string RemoveNoCase(std::string Text, const std::string& What) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string w = lower(What);
  // Lowering keeps the length, so a position in the lowered copy is valid in Text. What must not
  // be empty, as an empty text would be found without end.
  for (size_t at; (at = lower(Text).find(w)) != std::string::npos;) Text.erase(at, What.size());
  return Text;
}

// The software range of a voltage combo: the text up to "Range", without "V", right-trimmed.
std::string RangeOfCombo(std::string Text) {
  // For "10 V Range 2" the cut leaves "10 V ", and removing the V and trimming gives "10".
  const size_t at = Text.find("Range");
  if (at != std::string::npos) Text.erase(at);
  return vcl::TrimRight(RemoveNoCase(Text, "V"));
}

// The thermocouple type: the combo text after "(", without ")" and "degC".
std::string TypeOfCombo(std::string Text) {
  const size_t at = Text.find('(');
  if (at != std::string::npos) Text.erase(0, at + 1);
  Text = RemoveNoCase(Text, ")");
  return RemoveNoCase(Text, "degC");
}

// Indexed by TOneCalibartionData::State, so the order has to follow the state numbers.
constexpr const char* kVerdicts[5] = {"Fail (no calibration)", "Pass", "Fail (tolerance)",
                                      "Fail (old calibration)", "Fail (incomplete)"};

// Collects the lines of one report. It holds references, so manager, settings and context must
// outlive it, and Build serves once because it moves the lines out.
class ReportBuilder {
 public:
  ReportBuilder(TCalibrationManager& M, const TReportSettings& S, const TReportContext& C)
      : m_(M), s_(S), c_(C) {}

  std::vector<std::string> Build() {
    m_.SortPointsForReport();
    const std::string number = std::to_string(s_.ReportNumber);
    Add(std::string(3, '\t') + "Pentrel Calibration report");
    Add(std::string(3, '\t') + "Report number: " + number);
    Add("");
    Add("Serial Number    : 0x" + c_.SerialNumber);
    Add("Revision Number  : " + c_.Revision);
    Add("Firmware Version : " + c_.Firmware);
    Add("Date / Time      : " + vcl::FormatDateTime("dd-mm-yyyy", c_.Time) + " / " +
        vcl::FormatDateTime("hh:nn:ss", c_.Time));
    Add("");
    Add("");
    Add(std::string(3, '\t') + "Calibration data");
    Add("");
    Add("");
    const uint8_t t = c_.ProductType;
    // Type 3 with additional board 1 shows thermocouples and RTDs but no voltages; type 12 shows
    // voltages alone.
    const bool voltage = (t == 2 || t == 3 || t == 7 || t == 12) &&
                         !(t == 3 && (c_.AdditionalBoard == 1 || c_.AdditionalBoard == 2));
    const bool thermo = t != 12;
    const bool rtd = t == 3 && c_.AdditionalBoard == 1;
    // Shared by thermocouples and RTDs, as GetNoiseGrade applies the same limits to both.
    const std::string tcTol =
        "Med < " + Number(m_.ToleranceTCMed()) + kTab + "Low < " + Number(m_.ToleranceTCLow());
    if (voltage) {
      Section(
          "Analog inputs", "Tolerance [mV] :   ",
          "Med < " + Number(m_.ToleranceADCMed()) + kTab + "Low < " + Number(m_.ToleranceADCLow()));
      ChannelTables(skADC);
    }
    if (thermo) {
      Section("Thermo Couples", "Tolerance [deg C] :", tcTol);
      ChannelTables(skTC);
    }
    if (rtd) {
      // The literal is split after the B0 escape because the C would otherwise be read as one more
      // hex digit of it.
      Section("Resistance Temperature Detectors",
              "Tolerance [\xB0"
              "C] :",
              tcTol);
      ChannelTables(skRTD);
    }
    Add(std::string(3, '\t') + "Calibrator information");
    if (voltage) Equipment("Analog inputs", s_.Adc);
    if (thermo) Equipment("Thermo couples", s_.Tc);
    if (rtd) Equipment("Resistance Temperature Detectors", s_.Rtd);
    Add("");
    // ReportNext counts months, so 12 puts the due date one year after the report time.
    Add(std::string(3, '\t') + "Calibration due date: " +
        vcl::FormatDateTime("dd-mm-yyyy", vcl::IncMonth(c_.Time, s_.ReportNext)));
    Add("");
    Add("");
    Add("User        : " + s_.User);
    Add("Description : " + s_.Description);
    Add("Signature   :");
    return std::move(lines_);
  }

 private:
  void Add(std::string Line) { lines_.push_back(std::move(Line)); }

  void Section(const std::string& Title, const std::string& Tolerance, const std::string& Values) {
    Add(std::string(3, '\t') + Title);
    Add("");
    Add(Tolerance + kTab + Values);
    Add("");
  }

  void Equipment(const std::string& Kind, const TTestEquipment& E) {
    Add("");
    Add(std::string(3, '\t') + "Testing equipement " +
        Kind);  // spelling kept as the system writes it
    Add("");
    Add("Name          : " + E.Name);
    Add("Model         : " + E.Model);
    Add("Serial Number : " + E.SN);
  }

  // Fills D with the slot's record even when the answer is false. Without a ChannelExists callback
  // every slot of the kind is listed.
  bool Listed(int32_t Slot, uint8_t Kind, TOneCalibartionData& D) const {
    m_.GetChannelData(Slot, D);
    return D.Kind == Kind && (!c_.ChannelExists || c_.ChannelExists(Slot));
  }

  // The point of the slot with the given report order; -1 when none.
  static int PointOfOrder(const TOneCalibartionData& D, int32_t Order) {
    for (int i = 0; i < kCalPointsPerChannel; ++i)
      if (D.Points[i].Column > 0 && D.Points[i].ReportOrder == Order) return i;
    return -1;
  }

  // Writes nominal, measured value and noise at the three start positions. A missing point gets
  // blanks so that the next group stays aligned.
  void PointFields(std::string& Line, const TOneCalibartionData& D, int Slot, int Index,
                   const size_t (&Starts)[3]) {
    PadTo(Line, Starts[0]);
    if (Index < 0) {
      PadTo(Line, Starts[1]);
      PadTo(Line, Starts[2]);
      return;
    }
    const TOneCalPoint& p = D.Points[Index];
    const std::string nominal = Signed(m_.GetNominal(Slot, Index));
    // Right-aligns to 15 characters: "+12" gets 12 spaces. The std::min keeps the unsigned
    // subtraction from wrapping when the text is longer.
    Line += std::string(15 - std::min<size_t>(15, nominal.size()), ' ') + nominal + " ";
    PadTo(Line, Starts[1]);
    // Voltage points hold millivolts but the column shows volts: 12003 prints as +12.003.
    Line += Padded(Signed(D.Kind == skADC ? p.Value / 1000 : p.Value), 16);
    PadTo(Line, Starts[2]);
    // A point held by the module prints a blank noise field, as StoreDevicePoint records no noise.
    Line += Padded(p.StoredInModule ? std::string() : Number(p.Noise), 10).substr(0, 10) +
            GradeText(p.Grade);
  }

  void ChannelTables(uint8_t Kind) {
    const uint8_t most = Kind == skADC ? m_.MaxVoltagePoints() : m_.MaxTempPoints();
    // Block 1 shows report orders 1 and 2, block 2 orders 3 and 4. The temperature maximum covers
    // thermocouples and RTDs together, so a thermocouple with three points gives the RTD table two
    // blocks as well.
    const int blocks = most < 3 ? 1 : 2;
    const std::string header =
        Kind == skADC ? "Ch   Nominal [V]     Measured [V]     Noise [mV]      Nominal [V]     "
                        "Measured [V]     Noise [mV]"
                      : "Ch   Nominal [deg C] Measured [deg C] Noise [deg C]   Nominal [deg C] "
                        "Measured [deg C] Noise [deg C]";
    for (int b = 1; b <= blocks; ++b) {
      Add(header);
      Add("---- --------------- ---------------- --------------- --------------- ---------------- "
          "---------------");
      for (int32_t slot = 0; slot < m_.GetChannelCount(); ++slot) {
        TOneCalibartionData d;
        if (!Listed(slot, Kind, d)) continue;
        std::string line = Padded(d.Name, 4);
        PointFields(line, d, slot, PointOfOrder(d, 2 * b - 1), {5, 21, 38});
        PointFields(line, d, slot, PointOfOrder(d, 2 * b), {54, 70, 87});
        Add(line);
      }
      Add("");
    }
    Add(Kind == skADC ? "Ch   Range [V]     Calibration" : "Ch   Range [deg C] Calibration");
    Add("---- ------------- ----------------------");
    for (int32_t slot = 0; slot < m_.GetChannelCount(); ++slot) {
      TOneCalibartionData d;
      if (!Listed(slot, Kind, d)) continue;
      // Remains empty for RTDs and for voltage channels without a VoltageRangeText callback.
      std::string range;
      if (Kind == skADC)
        range = c_.VoltageRangeText ? RangeOfCombo(c_.VoltageRangeText(slot)) : "";
      else if (Kind == skTC)
        range = TypeOfCombo(c_.ThermocoupleTypeText);
      std::string line = Padded(d.Name, 5) + Padded(range, 10);
      PadTo(line, 19);
      // States beyond the table print the verdict of state 0.
      line += kVerdicts[d.State < 5 ? d.State : 0];
      Add(line);
    }
    Add("");
    Add("");
  }

  TCalibrationManager& m_;
  const TReportSettings& s_;
  const TReportContext& c_;
  std::vector<std::string> lines_;
};

}  // namespace

// Missing entries take the defaults given here, such as 12 months and report number 1.
void TReportSettings::Load(const std::string& IniFolder) {
  vcl::TMemIniFile ini(FileName(IniFolder));
  User = ini.ReadString("GENERAL", "USER", "Orvath Tolvane");
  if (User == "Orvath Pentrel Cal") User = "Orvath Tolvane";
  ReportNext = ini.ReadInteger("GENERAL", "REPORT NEXT", 12);
  ReportNumber = ini.ReadInteger("GENERAL", "REPORT NUMBER", 1);
  Description = ini.ReadString("GENERAL", "DESCRIPTION", "");
  TTestEquipment* kinds[3] = {&Adc, &Tc, &Rtd};
  for (int k = 0; k < 3; ++k) {
    kinds[k]->Name = ini.ReadString(kEquipmentSections[k], "NAME", "");
    kinds[k]->Model = ini.ReadString(kEquipmentSections[k], "MODEL", "");
    kinds[k]->SN = ini.ReadString(kEquipmentSections[k], "SN", "");
  }
}

// Leaves out the report number, which SaveReportNumber writes, so saving the settings cannot set
// it back.
void TReportSettings::Save(const std::string& IniFolder) const {
  vcl::ForceDirectories(IniFolder);
  vcl::TMemIniFile ini(FileName(IniFolder));
  ini.WriteString("GENERAL", "USER", User);
  ini.WriteInteger("GENERAL", "REPORT NEXT", ReportNext);
  ini.WriteString("GENERAL", "DESCRIPTION", Description);
  const TTestEquipment* kinds[3] = {&Adc, &Tc, &Rtd};
  for (int k = 0; k < 3; ++k) {
    ini.WriteString(kEquipmentSections[k], "NAME", kinds[k]->Name);
    ini.WriteString(kEquipmentSections[k], "MODEL", kinds[k]->Model);
    ini.WriteString(kEquipmentSections[k], "SN", kinds[k]->SN);
  }
  ini.UpdateFile();
}

void TReportSettings::SaveReportNumber(const std::string& IniFolder, int32_t Number) {
  vcl::ForceDirectories(IniFolder);
  vcl::TMemIniFile ini(FileName(IniFolder));
  ini.WriteInteger("GENERAL", "REPORT NUMBER", Number);
  ini.UpdateFile();
}

// Marks the same positions as the manager's defaultColumns_: 1, 2, 4 and 5 for thermocouples, 2,
// 3, 5 and 6 for the others. Change both together.
std::array<int32_t, 9> TNominalSettings::DefaultUses(int32_t Kind) {
  if (Kind == skTC) return {0, 1, 1, 0, 1, 1, 0, 0, 0};
  return {0, 0, 1, 1, 0, 1, 1, 0, 0};
}

// Reads the original lists, so nominals changed through ApplyNominalSettings do not turn into
// defaults.
TNominalSettings TNominalSettings::Defaults(const TCalibrationManager& Manager) {
  TNominalSettings s;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 9; ++i)
      s.Values[k][i] = Manager.GetNominalValue(static_cast<uint8_t>(k), i, true);
    s.Uses[k] = DefaultUses(k);
  }
  return s;
}

// Each nominal has its own section: RTD index 4 is read from RTD4, with VAL for the value and USE
// for the flag. Entries missing there come from Defaults.
void TNominalSettings::Load(const std::string& IniFolder, const TNominalSettings& Defaults) {
  vcl::TMemIniFile ini(FileName(IniFolder));
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 9; ++i) {
      const std::string section = kNominalPrefixes[k] + std::to_string(i);
      Values[k][i] = ini.ReadInteger(section, "VAL", Defaults.Values[k][i]);
      Uses[k][i] = ini.ReadInteger(section, "USE", Defaults.Uses[k][i]);
    }
}

void TNominalSettings::Save(const std::string& IniFolder) const {
  vcl::ForceDirectories(IniFolder);
  vcl::TMemIniFile ini(FileName(IniFolder));
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 9; ++i) {
      const std::string section = kNominalPrefixes[k] + std::to_string(i);
      ini.WriteInteger(section, "VAL", Values[k][i]);
      ini.WriteInteger(section, "USE", Uses[k][i]);
    }
  ini.UpdateFile();
}

// The manager is not const here, since building renumbers the report order of its points.
std::vector<std::string> BuildCalibrationReport(TCalibrationManager& Manager,
                                                const TReportSettings& Settings,
                                                const TReportContext& Context) {
  return ReportBuilder(Manager, Settings, Context).Build();
}

std::string CalibrationReportFileName(const std::string& SerialNumber, vcl::TDateTime Time) {
  return "Calibration_Report_" +
         (SerialNumber.empty() ? std::string() : "SN_" + SerialNumber + "_") +
         vcl::FormatDateTime("dd-mm-yy", Time) + ".txt";
}

// Returns false when the dialog is cancelled or writing fails; the report number is then not used
// up.
bool WriteCalibrationReport(TCalibrationManager& Manager, const TReportContext& Context,
                            const std::string& IniFolder, const std::string& LogFolder) {
  TReportSettings settings;
  settings.Load(IniFolder);
  // LogFolder is joined without a separator, so it has to end in one.
  const std::string folder = vcl::IncludeTrailingPathDelimiter(LogFolder + "Calibration");
  vcl::ForceDirectories(folder);
  vcl::TSaveDialog dialog(nullptr);
  dialog.InitialDir = folder;
  dialog.Filter = "Text File (*.txt)|*.txt";
  dialog.FileName = CalibrationReportFileName(Context.SerialNumber, Context.Time);
  if (!dialog.Execute()) return false;
  const std::vector<std::string> lines = BuildCalibrationReport(Manager, settings, Context);
  std::string file = dialog.FileName;
  if (file.find(vcl::PathDelim) == std::string::npos) file = folder + file;
  {
    // Binary mode keeps the CR LF written below from being expanded again on Windows.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const std::string& l : lines) out << l << "\r\n";
    // Flushing brings write errors out before the check. The end of the block then closes the file
    // before it is opened for viewing.
    out.flush();
    if (!out) return false;
  }
  TReportSettings::SaveReportNumber(IniFolder, settings.ReportNumber + 1);
  win::ShellExecute(nullptr, "open", file.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL);
  return true;
}
