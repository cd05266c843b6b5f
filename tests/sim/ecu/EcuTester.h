// The tester's side of the simulated ECU's tests: a port on the ECU's channel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vbus/bus.h"

namespace ecutest {

struct Tester {
  explicit Tester(const std::string& ch) {
    vbus::PortOptions o;
    o.queueLimit = 10000;
    port = vbus::Attach(ch, o);
  }
  // Every frame received since the last call.
  std::vector<vbus::Frame> Take() {
    std::vector<vbus::Frame> out;
    vbus::Frame f;
    while (port->Receive(f)) out.push_back(f);
    return out;
  }
  std::unique_ptr<vbus::Port> port;
};

}  // namespace ecutest
