/*
 * Keeps chart series in step with output pins through one node per added pin. The container
 * creates a node, the node asks the chart for a series, and subscribed callbacks then copy the
 * pin's property changes to that series. A node ends when its pin reports deletion, when Remove
 * finds it or when Clear runs. All three go through the node's destructor, which takes the node
 * out of the container's list, so the container must outlive its nodes.
 */
#include "viewer/scope/VarlowBraskChartContainer.h"

#include <algorithm>

TVarlowBraskChartNode::TVarlowBraskChartNode(TVarlowBraskChartContainer* Container,
                                             TVarlowBraskChart* Chart,
                                             TVarlowBaseOutputPinProperty* OutputPin)
    : container_(Container), chart_(Chart), output_(OutputPin), events_(new TVarlowBasePinEvents) {
  auto* e = events_;
  e->OnItemLabel = [this](auto* s) {
    if (Ready(s)) input_->Series->SetItemLabel(s->ItemLabel());
  };
  e->OnItemUnits = [this](auto* s) {
    if (Ready(s)) input_->Series->SetItemUnits(s->ItemUnits());
  };
  e->OnColour = [this](auto* s) {
    if (Ready(s)) input_->Series->SetColour(s->Colour());
  };
  e->OnSelected = [this](auto* s) {
    // Selection follows the pin only in the chart the pin names as its own, so a node in another
    // chart leaves its series as it is.
    if (Ready(s) && s->Chart == chart_) input_->Series->SetSelected(s->Selected());
  };
  e->OnActiveSeries = [this](auto* s) {
    if (Ready(s) && s->Chart == chart_) input_->Series->SetActiveSeries(s->ActiveSeries());
  };
  e->OnMinimum = [this](auto* s) {
    if (Ready(s)) input_->Series->SetMinimum(s->Minimum());
  };
  e->OnMaximum = [this](auto* s) {
    if (Ready(s)) input_->Series->SetMaximum(s->Maximum());
  };
  e->OnVisible = [this](auto* s) {
    if (!Ready(s)) return;
    input_->Series->SetVisibleSeries(s->Visible());
    if (chart_) chart_->PinVisibilityChanged();
  };
  e->OnStairsActive = [this](auto* s) {
    if (Ready(s)) input_->Series->SetStairsActive(s->StairsActive());
  };
  e->OnNotesShow = [this](auto* s) {
    if (Ready(s)) input_->ApplyNotesShow(s->NotesShow());
  };
  // The pin goes: this node removes its own series and frees only its own subscription.
  e->OnToDelete = [this](auto*) { delete this; };
  // The series is requested before subscribing because the callbacks pass through Ready, which
  // needs input_.
  input_ = chart_ ? chart_->AddPin(output_) : nullptr;
  output_->Subscribe(events_);
}

bool TVarlowBraskChartNode::Ready(TVarlowBaseOutputPinProperty* Sender) const {
  return dynamic_cast<TVarlowBaseOutputPin*>(Sender) && input_ && input_->Series;
}

TVarlowBraskChartNode::~TVarlowBraskChartNode() {
  auto& list = container_->nodes_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (chart_ && input_) {
    // No exception may leave a destructor, and the subscription must still be taken back when
    // removing the series fails.
    try {
      chart_->RemovePin(input_);
    } catch (...) {
    }
  }
  input_ = nullptr;
  // Only this node's subscription is taken back and freed; other nodes of the pin keep theirs.
  if (output_) output_->Unsubscribe(events_);
  delete events_;
}

TVarlowBraskChartContainer::~TVarlowBraskChartContainer() {
  Clear();
  SetChart(nullptr);
}

void TVarlowBraskChartContainer::SetChart(TVarlowBraskChart* Chart) {
  chart_ = Chart;
  for (auto* n : nodes_) n->SetChart(Chart);
}

TVarlowBraskChartNode* TVarlowBraskChartContainer::Add(TVarlowBaseOutputPinProperty* Pin) {
  if (!chart_ || !Pin || !Pin->AnalyserActive()) return nullptr;
  auto* n = new TVarlowBraskChartNode(this, chart_, Pin);
  nodes_.push_back(n);
  return n;
}

// Deletes the first node of the pin. Add does not look for duplicates, so a pin added twice needs
// two calls.
bool TVarlowBraskChartContainer::Remove(TVarlowBaseOutputPinProperty* Pin) {
  auto it = std::find_if(nodes_.begin(), nodes_.end(),
                         [Pin](TVarlowBraskChartNode* n) { return n->OutputPin() == Pin; });
  if (it == nodes_.end()) return false;
  delete *it;
  return true;
}

// Resets the view while the series still exist. Each deleted node erases itself from nodes_, which
// is what ends the loop.
void TVarlowBraskChartContainer::Clear() {
  if (chart_) {
    chart_->HideCursors();
    chart_->ResetView();
    chart_->ClearData();
  }
  while (!nodes_.empty()) delete nodes_.back();
}
