// The scope frame's analysis windows: the histogram panel and the window in it.
#include "viewer/scope/CFormDVHistograms.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopePinSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"

using namespace vcl;

void TdvFrameScope::BindAnalysisActions() {
  Action("actHistogram")->OnExecute = [this](TObject*) {
    ShowHistogramPanel(Action("actHistogram")->Checked());
  };
}

void TdvFrameScope::ShowHistogramPanel(bool Show) {
  if (!Show) {
    pnlHistogram->SetVisible(false);
    return;
  }
  if (!FHistogram) {
    FHistogram = new TfrmHistograms(pnlHistogram);
    FHistogram->SetBorderStyle(bsNone);
    FHistogram->SetParent(pnlHistogram);
    FHistogram->SetAlign(alClient);
  }
  pnlHistogram->SetVisible(true);
  FHistogram->SetVisible(true);
  UpdateHistogram();
}

void TdvFrameScope::UpdateHistogram() {
  if (!FHistogram || !pnlHistogram->Visible()) return;
  const int row = gridDetails->Row();
  if (const int i = MdfIndexOfRow(row); i >= 0) {
    if (auto* set = dynamic_cast<TScopeMdfSet*>(FMdf.get()))
      FHistogram->ShowMdfItem(set->Channel(i));
  } else if (const int y = YvdIndexOfRow(row); y >= 0) {
    if (auto* set = dynamic_cast<TScopeYvdSet*>(FYvd.get())) {
      const int tab = set->Tab(y) >= 0 ? set->Tab(y) : FCurrentTab;
      FHistogram->ShowYvdItem(set->Item(y), tab);
    }
  } else if (const int p = PinIndexOfRow(row); p >= 0) {
    if (auto* set = dynamic_cast<TScopePinSet*>(FPin.get()))
      FHistogram->ShowPinItem(set->Channel(p));
  }
  // A calculated item gets no histogram.
}
