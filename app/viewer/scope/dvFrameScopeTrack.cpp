// The scope frame's track overlay panel: the overlay made in pnlTrackOverlay and loaded from the
// frame's recording.
#include <set>

#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/CUnitDVTrackOverlay.h"
#include "viewer/scope/dvFrameScope.h"

using namespace vcl;

bool TdvFrameScope::ShowTrackOverlay(TObject* Root, int Tab) {
  if (!FTrackOverlay) {
    FTrackOverlay = new TTrackOverlay(pnlTrackOverlay, FSettings);
    FTrackOverlay->SetAlign(alClient);
    // The overlay's marker changes rebuild the laps the lap mode shows.
    FTrackOverlay->SetOnLapsChanged([this] { LapsChanged(); });
  }
  bool loaded = false;
  if (auto* yvd = dynamic_cast<TyvdRoot*>(Root))
    loaded = FTrackOverlay->LoadFromYvdTab(yvd, Tab);
  else if (auto* mdf = dynamic_cast<TmdfRoot*>(Root))
    loaded = FTrackOverlay->LoadFromMdfRoot(mdf);
  if (TAction* a = Action("actTrackOverlay")) a->SetChecked(loaded);
  pnlTrackOverlay->SetVisible(loaded);
  return loaded;
}

void TdvFrameScope::HideTrackOverlay() {
  pnlTrackOverlay->SetVisible(false);
  if (TAction* a = Action("actTrackOverlay")) a->SetChecked(false);
}

bool TdvFrameScope::TrackOverlayContent(bool Show) {
  if (!Show) {
    HideTrackOverlay();
    return true;
  }
  TObject* root = nullptr;
  int tab = -1;
  if (FYvd && FYvd->Count() > 0) {
    root = static_cast<TyvdRoot*>(const_cast<void*>(FYvd->Source(0)));
    tab = FCurrentTab;
  } else if (FMdf) {
    // Only a frame that shows exactly one MDF file.
    std::set<const void*> files;
    for (int i = 0; i < FMdf->Count(); ++i) files.insert(FMdf->Source(i));
    if (files.size() == 1) root = static_cast<TmdfRoot*>(const_cast<void*>(*files.begin()));
  }
  return root != nullptr && ShowTrackOverlay(root, tab);
}
