// The status grid's click and the Default toolbar button of the main window.
#include <algorithm>

#include "mainwindow/MainForm.h"

void TfrmMain::asgStatusMessagesClick(vcl::TObject*) {
  // During a download the grid takes thousands of lines and keeps its selection hidden.
  if (ReprogrammingRunning) return;
  asgStatusMessages->ShowSelection = true;
}

void TfrmMain::BuildDefaultButton() {
  if (!asgStatusMessages->OnClick)
    asgStatusMessages->OnClick = [this](vcl::TObject* s) { asgStatusMessagesClick(s); };
  if (!actDefault->OnExecute)
    actDefault->OnExecute = [this](vcl::TObject* s) { actDefaultExecute(s); };
  atbbDefault = Find<packs::TAdvToolBarButton>("atbbDefault");
  if (atbbDefault) return;
  // After the toolbar's last button.
  auto* toolbar = Find<vcl::TWinControl>("pToolBar");
  int left = 4;
  if (toolbar)
    for (int i = 0; i < toolbar->ControlCount(); ++i) {
      const vcl::TControl* c = toolbar->Controls(i);
      left = std::max(left, c->Left() + c->Width() + 2);
    }
  atbbDefault = new packs::TAdvToolBarButton(this);
  atbbDefault->SetName("atbbDefault");
  if (toolbar) atbbDefault->SetParent(toolbar);
  atbbDefault->SetBounds(left, 2, 60, 24);
  atbbDefault->SetAction(actDefault);
}
