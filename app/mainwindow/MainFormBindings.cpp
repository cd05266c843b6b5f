// Event bindings of the form's design that are kept as tables: the toolbar actions with the
// buttons that run them (an action the design lacks is made here), the page combos whose change
// only the shared change handler records (their HelpContext tells it what else to do), and the
// single controls with a handler of their own (switch delay, calibration scroll bar, status
// splitter, "Go to next channel").
#include "mainwindow/MainForm.h"
#include "packs/AdvEdit.h"
#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"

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
    {"actLoad", "atbbLoad", &TfrmMain::actLoadExecute, "Load", ""},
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

// A control's one event and the window's handler for it.
enum class TEvent { Change, Click, Moved };
struct TControlBinding {
  const char* Control;
  TEvent Event;
  void (TfrmMain::*Handler)(vcl::TObject*);
};

const TControlBinding kControlBindings[] = {
    {"ae_SwitchDelay", TEvent::Change, &TfrmMain::ae_SwitchDelayChange},
    {"ssbCalMainMore", TEvent::Change, &TfrmMain::ssbCalMainMoreChange},
    {"esStatusMesage", TEvent::Moved, &TfrmMain::esStatusMesagePositionChanged},
    {"cbNextChannel", TEvent::Click, &TfrmMain::cbNextChannelClick},
    // Hidden on every page, so not linked to actLoad (whose changes would show it again).
    {"epbInquire", TEvent::Click, &TfrmMain::epbInquireClick},
};

}  // namespace

void TfrmMain::BindDesignTables() {
  for (const TControlBinding& b : kControlBindings) {
    auto* c = Find<vcl::TComponent>(b.Control);
    if (!c) continue;
    vcl::TNotifyEvent run = [this, h = b.Handler](vcl::TObject* s) { (this->*h)(s); };
    if (b.Event == TEvent::Click) {
      if (auto* control = dynamic_cast<vcl::TControl*>(c)) control->OnClick = run;
    } else if (b.Event == TEvent::Moved) {
      if (auto* splitter = dynamic_cast<vcl::TSplitter*>(c)) splitter->OnMoved = run;
    } else if (auto* edit = dynamic_cast<vcl::TCustomEdit*>(c)) {
      edit->OnChange = run;
    } else if (auto* bar = dynamic_cast<vcl::TScrollBar*>(c)) {
      bar->OnChange = run;
    }
  }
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
