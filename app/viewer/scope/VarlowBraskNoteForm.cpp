/*
 * Builds the note dialog's controls in code and drives the OK button from the memo's content.
 * Showing the form records whether the memo already holds text, and each later memo change is
 * judged against that record. The memo therefore has to be filled before the form is shown, or an
 * existing note counts as a new one and cannot be emptied and confirmed. The answer reaches the
 * caller as the modal result together with ConfirmedText.
 */
#include "viewer/scope/VarlowBraskNoteForm.h"

#include "vcl/Menus.h"
#include "vcl/SysUtils.h"

using namespace vcl;

namespace {
// Form becomes the owner, which frees the control with the form, while Parent only decides where
// it is shown; no control made here needs its own delete.
template <class T>
T* Make(TCustomForm* Form, TWinControl* Parent, const char* Name) {
  auto* c = new T(Form);
  c->SetName(Name);
  c->SetParent(Parent);
  return c;
}
}  // namespace

TVarlowBraskNoteForm::TVarlowBraskNoteForm(TComponent* Owner) : TForm(Owner) {
  SetName("VarlowBraskNoteForm");
  SetCaption("Enter Note");
  SetBorderStyle(bsSizeToolWin);
  Position = poScreenCenter;
  SetWidth(313);
  SetHeight(271);
  SetConstraints({310, 0, 250, 0});
  pnlBottom = Make<TPanel>(this, this, "pnlBottom");
  pnlBottom->SetBounds(0, 0, ClientWidth(), 36);
  pnlBottom->SetAlign(alBottom);
  pnlClient = Make<TPanel>(this, this, "pnlClient");
  pnlClient->SetAlign(alClient);
  pnlCaption = Make<TPanel>(this, pnlClient, "pnlCaption");
  pnlCaption->SetCaption("Edit/Create point note");
  pnlCaption->SetBounds(0, 0, pnlClient->Width(), 22);
  pnlCaption->SetAlign(alTop);
  edtPointTime = Make<TLabeledEdit>(this, pnlClient, "edtPointTime");
  edtPointTime->EditLabel()->SetCaption("Point time");
  edtPointTime->ReadOnly = true;
  edtPointTime->SetBounds(8, 44, 140, 21);
  edtPointValue = Make<TLabeledEdit>(this, pnlClient, "edtPointValue");
  edtPointValue->EditLabel()->SetCaption("Point value");
  edtPointValue->ReadOnly = true;
  edtPointValue->SetBounds(156, 44, 140, 21);
  lblPointNote = Make<TLabel>(this, pnlClient, "lblPointNote");
  lblPointNote->SetCaption("Point note");
  lblPointNote->SetBounds(8, 72, 100, 13);
  memNote = Make<TMemo>(this, pnlClient, "memNote");
  memNote->ScrollBars = ssVertical;
  memNote->SetBounds(8, 88, 288, 100);
  memNote->OnChange = [this](TObject*) { MemoChange(); };
  auto* actions = new TActionList(this);
  actions->SetName("ActionList");
  actClose = new TAction(this);
  actClose->SetName("actClose");
  actClose->SetCaption("Close");
  actClose->SetShortCut(VK_ESCAPE);
  actClose->SetActionList(actions);
  actClose->OnExecute = [this](TObject*) { SetModalResult(mrCancel); };
  actSelectAll = new TAction(this);
  actSelectAll->SetName("actSelectAll");
  actSelectAll->SetCaption("Select all");
  actSelectAll->SetHint("Select all");
  actSelectAll->SetShortCut(ShortCut('A', {ssCtrl}));
  actSelectAll->SetActionList(actions);
  actSelectAll->OnExecute = [this](TObject*) { memNote->SelectAll(); };
  btnOK = Make<TButton>(this, pnlBottom, "btnOK");
  btnOK->SetCaption("OK");
  btnOK->SetEnabled(false);
  btnOK->ModalResult = mrOk;
  btnOK->SetBounds(140, 6, 75, 25);
  // The same button serves as "Delete", so a deletion reaches the caller as mrOk with an empty
  // ConfirmedText.
  btnOK->OnClick = [this](TObject*) { ConfirmedText = Trim(memNote->Text()); };
  btnClose = Make<TButton>(this, pnlBottom, "btnClose");
  btnClose->SetAction(actClose);
  btnClose->Cancel = true;
  btnClose->SetBounds(222, 6, 75, 25);
  OnShow = [this](TObject*) { FormShow(); };
}

void TVarlowBraskNoteForm::SetScopeMode(bool Value) {
  if (Value == scopeMode_) return;
  scopeMode_ = Value;
  // Free notes have no sample: the edits go and the memo takes their room.
  const int d = (memNote->Top() - edtPointTime->Top()) * (Value ? 1 : -1);
  edtPointTime->SetVisible(!Value);
  edtPointValue->SetVisible(!Value);
  lblPointNote->SetTop(lblPointNote->Top() - d);
  memNote->SetBounds(memNote->Left(), memNote->Top() - d, memNote->Width(), memNote->Height() + d);
}

void TVarlowBraskNoteForm::FormShow() {
  // Taken once per showing, before the user can type. Text made of blanks only counts as no note.
  heldText_ = !Trim(memNote->Text()).empty();
  if (scopeMode_)
    pnlCaption->SetCaption(heldText_ ? "Edit point note" : "Create point note");
  else
    pnlCaption->SetCaption(heldText_ ? "Edit note" : "Create note");
  // Sets the button for the text the form opens with, since no change event need follow the
  // showing.
  MemoChange();
}

void TVarlowBraskNoteForm::MemoChange() {
  const bool blank = Trim(memNote->Text()).empty();
  // A note opened with "abc" and then emptied keeps the button enabled and turns it into "Delete";
  // typing again brings back "OK". A new note has nothing to delete, so blank text disables the
  // button instead.
  if (heldText_) {
    btnOK->SetEnabled(true);
    btnOK->SetCaption(blank ? "Delete" : "OK");
  } else {
    btnOK->SetEnabled(!blank);
  }
}
