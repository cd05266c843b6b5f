// The scope frame as an export sees it: its items, time window, cursors and the signal sets of
// an item choice (the frame's own sets, or new sets of its visible, selected or single item).
#pragma once

#include "viewer/export/ExportScope.h"

class TdvFrameScope;

class TScopeExportView : public TExportScope {
 public:
  explicit TScopeExportView(TdvFrameScope& Frame) : frame_(Frame) {}
  std::vector<TItem> ExportItems() const override;
  TyvdRoot* Recording() const override;
  bool CursorsShown() const override;
  double Cursor1() const override;
  double Cursor2() const override;
  double WindowStart() const override;
  double WindowEnd() const override;
  double DataEndTime() const override;
  TExportSets SetsOf(TExportItemChoice Choice, const void* Signal) override;
  TExportSets SetsOfYvdSignals(const std::vector<const void*>& Signals) override;

 private:
  TdvFrameScope& frame_;
};
