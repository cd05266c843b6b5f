// The main window's rate list action: the rate window edits the hidden reference list, which
// then goes into every thermocouple group's rate combo.
#include "module/ControlWalks.h"
#include "mainwindow/MainForm.h"
#include "module/RateListForm.h"

void TfrmMain::actRateListConfigExecute(vcl::TObject*) {
  auto* reference = Find<vcl::TComboBox>("ecbRateDummy");
  if (!reference) return;
  TfrmRateListsConf window(this);
  // Ok and Cancel close the window with their results.
  window.btnOk->ModalResult = vcl::mrOk;
  window.btnCancel->ModalResult = vcl::mrCancel;
  window.OnMessage = [this](const std::string& Text, uint8_t Kind) {
    AddStatusMessage("", "", Text, Kind, true);
  };
  std::vector<std::string> list;
  for (int i = 0; i < reference->Items().Count(); ++i) list.push_back(reference->Items()[i]);
  window.Open(list);
  if (window.ShowModal() != vcl::mrOk) return;
  const std::vector<std::string> sorted = window.CloseOk();
  reference->Items().Clear();
  for (const std::string& e : sorted) reference->Items().Add(e);
  std::vector<vcl::TWinControl*> groups;
  for (const char* g : {"egbTC03", "egbTC47", "egbOstrelxxTC03", "egbOstrelxxTC47",
                        "egbOstrelxxTC811", "egbOstrelxxTC1215", "egbOstrelxxTC1619",
                        "egbOstrelxxTC2023", "egbOstrelxxTC2427", "egbOstrelxxTC2831"})
    if (auto* w = Find<vcl::TWinControl>(g)) groups.push_back(w);
  LoadRateCombos(groups, *reference);
  ApplyProductLayout(true);
}
