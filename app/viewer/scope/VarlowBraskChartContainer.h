// The binding of output pins to a chart: one node per shown pin asks the chart for a series and
// follows the pin's property changes until the pin, the node or the container goes.
#pragma once

#include <vector>

#include "viewer/scope/VarlowBraskChart.h"

class TVarlowBraskChartContainer;

class TVarlowBraskChartNode : public vcl::TObject {
 public:
  TVarlowBraskChartNode(TVarlowBraskChartContainer* Container, TVarlowBraskChart* Chart,
                        TVarlowBaseOutputPinProperty* OutputPin);
  ~TVarlowBraskChartNode() override;
  TVarlowBaseOutputPinProperty* OutputPin() const { return output_; }
  TVarlowBraskFastLineInputPin* InputPin() const { return input_; }
  TVarlowBraskChart* Chart() const { return chart_; }
  void SetChart(TVarlowBraskChart* Chart) { chart_ = Chart; }

 private:
  bool Ready(TVarlowBaseOutputPinProperty* Sender) const;
  TVarlowBraskChartContainer* container_;
  TVarlowBraskChart* chart_;
  TVarlowBaseOutputPinProperty* output_;
  TVarlowBraskFastLineInputPin* input_ = nullptr;
  TVarlowBasePinEvents* events_;
};

class TVarlowBraskChartContainer : public vcl::TObject {
 public:
  TVarlowBraskChartContainer() = default;
  ~TVarlowBraskChartContainer() override;
  TVarlowBraskChart* Chart() const { return chart_; }
  void SetChart(TVarlowBraskChart* Chart);
  // None when no chart is set or the pin is not for the analysis traces.
  TVarlowBraskChartNode* Add(TVarlowBaseOutputPinProperty* OutputPin);
  bool Remove(TVarlowBaseOutputPinProperty* OutputPin);
  void Clear();
  const std::vector<TVarlowBraskChartNode*>& Nodes() const { return nodes_; }

 private:
  friend class TVarlowBraskChartNode;
  TVarlowBraskChart* chart_ = nullptr;
  std::vector<TVarlowBraskChartNode*> nodes_;
};
