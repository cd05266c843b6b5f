// Event bindings of the form's design that are kept as tables: the toolbar actions with the
// buttons that run them (an action the design lacks is made here), and the page combos whose change
// only the shared change handler records (their HelpContext tells it what else to do).
#include "mainwindow/MainForm.h"
#include "vcl/ActnList.h"

namespace {

struct TActionBinding {
  const char* Action;
  const char* Control;
  void (TfrmMain::*Execute)(vcl::TObject*);
  // Texts of an action the form's design does not make itself.
  const char* Caption;
  const char* Hint;
};

// Texts kept verbatim, blanks included.
const TActionBinding kActionBindings[] = {
    {"actLoad", "epbInquire", &TfrmMain::actLoadExecute, "Load", ""},
    {"actCommit", "epbCommit", &TfrmMain::actCommitExecute, "Commit", ""},
    {"actExport", "atbbExport", &TfrmMain::actExportExecute, "Export", "Export to DBC file"},
    {"actImport", "atbbImport", &TfrmMain::actImportExecute, "Import", "Import from DBC file"},
    {"actEditPattern", "atbbEditPattern", &TfrmMain::actEditPatternExecute, " Edit Pattern ", ""},
    {"actInterface", "attbInterface", &TfrmMain::actInterfaceExecute, "Interface", ""},
    {"actHelp", "atbbHelp", &TfrmMain::actHelpExecute, "  Help   ", ""},
    {"actRateListConfig", "agbRateListConfig", &TfrmMain::actRateListConfigExecute,
     "Rate list config ...", ""},
    {"actRateListConfig", "agbTCRateListConfig", &TfrmMain::actRateListConfigExecute,
     "Rate list config ...", ""},
};

// Combos with no handler of their own: the bit rate, the thermocouple rates, the software-range
// texts, the PWM rates, the pulse patterns and the output modes that no pattern depends on.
const char* const kSharedChangeCombos[] = {
    "ecbBitRate",        "ecbTC_Rate03",      "ecbTC_Rate47",      "ecbSW_Range0",
    "ecbSW_Range1",      "ecbSW_Range2",      "ecbSW_Range3",      "ecbColwen48SW_Range0",
    "ecbPWM_Rate1",      "ecbPWM_Rate2",      "ecbPWM_Rate3",      "ecbPulse_Pattern1",
    "ecbPulse_Pattern2", "ecbPulse_Pattern3", "ecbPulse_Pattern4", "ecbMode_Out3",
    "ecbMode_Out4",      "ecbMode_OutPulse3", "ecbMode_OutPulse4",
};

}  // namespace

void TfrmMain::BindDesignTables() {
  for (const TActionBinding& b : kActionBindings) {
    auto* action = Find<vcl::TCustomAction>(b.Action);
    if (!action) {
      auto* made = new vcl::TAction(this);
      made->SetName(b.Action);
      made->SetCaption(b.Caption);
      made->SetHint(b.Hint);
      action = made;
    } else if (*b.Hint) {
      action->SetHint(b.Hint);
    }
    action->OnExecute = [this, run = b.Execute](vcl::TObject* s) { (this->*run)(s); };
    if (auto* control = Find<vcl::TControl>(b.Control)) control->SetAction(action);
  }
  for (const char* name : kSharedChangeCombos)
    if (auto* combo = Find<vcl::TComboBox>(name); combo && !combo->OnChange)
      combo->OnChange = [this](vcl::TObject* o) { eComboBoxChange(o); };
}
