/*
 * Builds the main window's basic controls, ties the window to the library callbacks and undoes
 * that tie on destruction. The constructor creates the controls first, then the error manager and
 * the progress target, and connects the close and resize handlers last. FormCreate is not called
 * here: the caller runs it after setting Libraries. The destructor calls FormDestroy itself,
 * before it withdraws the callback reference.
 */
#include "mainwindow/MainForm.h"

#include "mainwindow/MainFormMaintenance.h"

#include "start/InstanceControl.h"
#include "win/messages.h"

// The callbacks' reference to the main window and the GUI-thread target of progress reports.
void RegisterCallbackMainWindow(TfrmMain* Main, win::HWND Target);
win::HWND MakeReflashTarget();

namespace {

// The form is both owner and parent: as owner it frees the control and lets Find look it up by
// name, so callers keep plain pointers and must not delete them.
template <class T>
T* MakeControl(TfrmMain* form, const char* name) {
  auto* c = new T(form);
  c->SetName(name);
  c->SetParent(form);
  return c;
}

}  // namespace

TfrmMain::TfrmMain(vcl::TComponent* AOwner) : vcl::TForm(AOwner) {
  SetName("frmMain");
  UseMaintenanceOperations(*this);
  BuildControls();
  BuildFormDescription();
  BuildMaintenanceControls();
  BuildChannelPageControls();
  ClearStatusGrid();
  ErrorManager = std::make_unique<TErrorManager>();
  reflashTarget_ = MakeReflashTarget();
  RegisterCallbackMainWindow(this, reflashTarget_);
  // Creation runs when the caller has given the libraries (FormCreate); destruction runs
  // FormDestroy from the destructor, while the window's members still live.
  OnCloseQuery = [this](vcl::TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
  // Connected after the build steps, so the size set in BuildControls does not reach FormResize
  // through this handler.
  OnResize = [this](vcl::TObject* Sender) { FormResize(Sender); };
  Creating = false;
}

TfrmMain::~TfrmMain() {
  FormDestroy(this);
  tmrSafetyDelay->SetEnabled(false);
  tmrCheckDevices->SetEnabled(false);
  tmrUSBDriver->SetEnabled(false);
  // Another window may have registered since; its reference must stay. Clearing comes before the
  // handle is released, so callbacks are not left with a dead target.
  if (CallbackMainWindow() == this) RegisterCallbackMainWindow(nullptr, nullptr);
  if (reflashTarget_) win::DeallocateHWnd(reflashTarget_);
}

void TfrmMain::BuildControls() {
  SetClientWidth(1000);
  SetClientHeight(700);
  asgStatusMessages = MakeControl<packs::TAdvStringGrid>(this, "asgStatusMessages");
  asgStatusMessages->SetAlign(vcl::alBottom);
  asgStatusMessages->SetHeight(120);
  asgStatusMessages->SetColCount(6);
  asgStatusMessages->SetRowCount(2);
  asgStatusMessages->SetFixedRows(1);
  asgStatusMessages->SetFixedCols(0);
  lbDummy = MakeControl<vcl::TListBox>(this, "lbDummy");
  lbDummy->SetVisible(false);
  pbProgress = MakeControl<vcl::TProgressBar>(this, "pbProgress");
  pbProgress->SetVisible(false);
  ecbBitRate = MakeControl<vcl::TComboBox>(this, "ecbBitRate");
  // Item order matters: index 1 is 500 kbit/s, which agrees with the initial AcceptedBitRateItem
  // of 1 and BusBitRateKbit of 500.
  for (const char* rate : {"1000 kbit/s", "500 kbit/s", "250 kbit/s", "125 kbit/s", "100 kbit/s",
                           "50 kbit/s", "20 kbit/s", "10 kbit/s"})
    ecbBitRate->Items().Add(rate);
  ecbNodeID = MakeControl<vcl::TComboBox>(this, "ecbNodeID");
  twDevFilter = MakeControl<vcl::TTreeView>(this, "twDevFilter");
  eeSerialNumber = MakeControl<vcl::TEdit>(this, "eeSerialNumber");
  lOstrelxxInitalizing = MakeControl<vcl::TLabel>(this, "lOstrelxxInitalizing");
  lOstrelxxInitalizing->SetVisible(false);
  lbFileInfo = MakeControl<vcl::TListBox>(this, "lbFileInfo");
  // A plain arrangement until the main window's pages place these controls.
  twDevFilter->SetBounds(8, 8, 280, 320);
  ecbBitRate->SetBounds(300, 8, 140, 24);
  ecbNodeID->SetBounds(450, 8, 140, 24);
  eeSerialNumber->SetBounds(300, 40, 140, 24);
  lOstrelxxInitalizing->SetBounds(300, 72, 400, 20);
  lbFileInfo->SetBounds(300, 96, 400, 20);
  pbProgress->SetBounds(8, 340, 580, 16);
}

void TfrmMain::AppActivate(vcl::TObject*) {
  std::string path = InstanceControl::TakeHandedOverPath();
  // An activation without a new path keeps the last name.
  if (!path.empty()) HandedOverFileName = path;
}
