#include "start/ViewerHub.h"

namespace {

class TViewerHubForm : public vcl::TForm, public IViewerHub {
 public:
  TViewerHubForm() : vcl::TForm(nullptr) { SetName("frmGlobal"); }
  vcl::TCustomForm* Form() override { return this; }
  bool KeepEmptiedScope() const override { return keep_; }
  void SetKeepEmptiedScope(bool Value) override { keep_ = Value; }

 private:
  // The hub reads the inverse of the viewer setting "CloseEmptyScope"; it defaults to closing.
  bool keep_ = false;
};

TViewerHubForm* gHub = nullptr;

}  // namespace

IViewerHub& CreateViewerHub() {
  if (!gHub) gHub = new TViewerHubForm();  // never freed: lives until the process ends
  return *gHub;
}

IViewerHub* ViewerHub() { return gHub; }
