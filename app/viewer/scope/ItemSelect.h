// TfrmItemSelect: the borderless pick list a Ctrl+click opens where several series meet: the user
// double-clicks the series whose note is edited. It closes (and frees itself) when it loses the
// focus or is hidden.
#pragma once

#include <vector>

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "viewer/scope/VarlowBraskChart.h"

class TfrmItemSelect : public vcl::TForm {
 public:
  TfrmItemSelect(vcl::TComponent* Owner, std::vector<TSeriesHit> Candidates);
  vcl::TListBox* lstItems;
  const std::vector<TSeriesHit>& Candidates() const { return candidates_; }
  void ListDblClick();

 private:
  // Frees the form once; while the double-click handler runs, not before it returns.
  void Dismiss();
  void DrawLine(int Index, const vcl::TRect& Rect, vcl::TOwnerDrawState State);
  std::vector<TSeriesHit> candidates_;
  bool released_ = false, inHandler_ = false;
};
