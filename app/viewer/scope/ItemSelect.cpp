/*
 * Fills a list box with the labels of the candidate series and opens the note editor for the one
 * double-clicked. Rows are added in the order of candidates_, so a row's index also finds its
 * series when drawing and picking. Losing the focus, hiding and closing all lead to Dismiss, which
 * releases the form once.
 */
#include "viewer/scope/ItemSelect.h"

#include <algorithm>

using namespace vcl;

TfrmItemSelect::TfrmItemSelect(TComponent* Owner, std::vector<TSeriesHit> Candidates)
    : TForm(Owner), candidates_(std::move(Candidates)) {
  SetName("frmItemSelect");
  SetBorderStyle(bsNone);
  lstItems = new TListBox(this);
  lstItems->SetName("lstItems");
  lstItems->SetParent(this);
  lstItems->SetAlign(alClient);
  lstItems->Style = lbOwnerDrawFixed;
  lstItems->ItemHeight = 13;
  int widest = 0;
  for (const TSeriesHit& h : candidates_) {
    const std::string label = h.Series->OutputPin()->ItemLabel();
    lstItems->Items().Add(label);
    widest = std::max(widest, lstItems->Canvas().TextWidth(label));
  }
  lstItems->SetItemIndex(0);
  // Five candidates give 5 * 13 + 4 = 69; from twelve on the height stays at 150.
  SetClientHeight(std::min(150, static_cast<int>(candidates_.size()) * 13 + 4));
  SetClientWidth(std::max(150, widest + 60));
  lstItems->OnDrawItem = [this](TWinControl*, int Index, TRect R, TOwnerDrawState S) {
    DrawLine(Index, R, S);
  };
  lstItems->OnDblClick = [this](TObject*) { ListDblClick(); };
  OnDeactivate = [this](TObject*) { Dismiss(); };
  OnHide = [this](TObject*) { Dismiss(); };
  OnClose = [this](TObject*, TCloseAction& Action) {
    // caNone leaves the freeing to Dismiss alone.
    Action = caNone;
    Dismiss();
  };
}

void TfrmItemSelect::Dismiss() {
  if (released_ || inHandler_) return;
  released_ = true;
  Release();
}

void TfrmItemSelect::DrawLine(int Index, const TRect& R, TOwnerDrawState State) {
  TCanvas& c = lstItems->Canvas();
  const bool selected = State.Contains(odSelected);
  c.Brush().Color = selected ? clHighlight : lstItems->Color();
  c.FillRect(R);
  const int mid = (R.Top + R.Bottom) / 2;
  c.Brush().Color = candidates_[Index].Series->BaseColour;
  c.FillRect(Rect(R.Left + 5, mid - 1, R.Left + 40, mid + 1));
  c.Brush().Style = bsClear;
  c.Font().SetColor(selected ? clHighlightText : lstItems->Font().Color());
  const std::string label = lstItems->Items()[Index];
  c.TextOut(R.Left + 45, mid - c.TextHeight(label) / 2, label);
  c.Brush().Style = bsSolid;
}

void TfrmItemSelect::ListDblClick() {
  const int i = lstItems->ItemIndex();
  // The note editor pumps messages: the form must outlive it.
  inHandler_ = true;
  // Hiding fires OnHide and so Dismiss, which does nothing while inHandler_ is set; the Close
  // below, with the flag cleared, brings the release.
  Hide();
  if (i >= 0 && i < static_cast<int>(candidates_.size()))
    candidates_[i].Series->EditNoteAt(candidates_[i].X, candidates_[i].Y);
  inHandler_ = false;
  Close();
}
