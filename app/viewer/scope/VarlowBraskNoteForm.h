// TVarlowBraskNoteForm: the editor of a chart note ("Enter Note"): the time and value of the
// sample (hidden in scope mode, for free notes) and the note text. OK is offered while the text
// is not blank; a note that had text gets "Delete" in its place once the text is emptied.
#pragma once

#include <string>

#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TVarlowBraskNoteForm : public vcl::TForm {
 public:
  explicit TVarlowBraskNoteForm(vcl::TComponent* Owner);
  bool ScopeMode() const { return scopeMode_; }
  void SetScopeMode(bool Value);
  // The trimmed memo text when the user pressed OK.
  std::string ConfirmedText;
  bool HeldText() const { return heldText_; }

  vcl::TPanel *pnlClient, *pnlCaption, *pnlBottom;
  vcl::TLabeledEdit *edtPointTime, *edtPointValue;
  vcl::TLabel* lblPointNote;
  vcl::TMemo* memNote;
  vcl::TButton *btnOK, *btnClose;
  vcl::TAction *actClose, *actSelectAll;

 private:
  void FormShow();
  void MemoChange();
  bool scopeMode_ = false, heldText_ = false;
};
