// The frame's side of the chart: the chart's popup and notes use the frame's actions, the
// forms the chart makes take the hub's look, and drags over the chart go to the frame's owner.
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"

void TdvFrameScope::BindChartActions() {
  TVarlowBraskChart& c = *scope;
  c.extClearScopeAction = Action("actClear");
  c.extSeparateAction = Action("actSeparate");
  c.extStepModeAction = Action("actStepMode");
  c.extAxisModeAction = Action("actAxisMode");
  c.extShowPointsAction = Action("actShowPoints");
  c.extCursorsModeAction = Action("actCursors");
  c.extCursorsLockedModeAction = Action("actLockedCursors");
  c.extShowLabelsAction = Action("actTextLabels");
  c.extPrintAction = Action("actPrint");
  c.extZoomResetAction = Action("actZoomResetHoriz");
  c.extZoomInAction = Action("actZoomInHoriz");
  c.extZoomOutAction = Action("actZoomOutHoriz");
  c.extBackgroundColorChange = Action("actScopeBackground");
  c.extAxisColorChange = Action("actAxisColor");
  c.extScopeToFile = Action("actSaveImage");
  c.extScopeToClipboard = Action("actCopyToClipboard");
  c.OnCustomScopeFormInit = [](vcl::TForm* Form) {
    if (frmGlobal) frmGlobal->ApplyColorSchema(Form);
  };
  c.OnDragOver = [this](vcl::TObject* Sender, vcl::TObject* Source, int X, int Y,
                        vcl::TDragState State, bool& Accept) {
    if (OnScopeDragOver) OnScopeDragOver(Sender, Source, X, Y, State, Accept);
  };
  c.OnDragDrop = [this](vcl::TObject* Sender, vcl::TObject* Source, int X, int Y) {
    if (OnScopeDragDrop) OnScopeDragDrop(Sender, Source, X, Y);
  };
}
