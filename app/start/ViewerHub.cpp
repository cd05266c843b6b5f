#include "start/ViewerHub.h"

#include "viewer/workspace/Global.h"

namespace {

// The viewer workspace's hub (TfrmGlobal) as the program body sees it.
class TViewerHubOfWorkspace : public IViewerHub {
 public:
  TViewerHubOfWorkspace() : hub_(new TfrmGlobal(nullptr)) { hub_->SetName("frmGlobal"); }
  vcl::TCustomForm* Form() override { return hub_; }
  bool KeepEmptiedScope() const override { return hub_->KeepEmptyScopes; }
  void SetKeepEmptiedScope(bool Value) override { hub_->KeepEmptyScopes = Value; }

 private:
  TfrmGlobal* hub_;  // never freed: lives until the process ends
};

TViewerHubOfWorkspace* gHub = nullptr;

}  // namespace

IViewerHub& CreateViewerHub() {
  if (!gHub) gHub = new TViewerHubOfWorkspace();
  return *gHub;
}

IViewerHub* ViewerHub() { return gHub; }
