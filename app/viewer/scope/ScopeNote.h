// TScopeNote: a note placed on the chart at a time and value, with the text the user wrote.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vcl/Classes.h"

class TScopeNote {
 public:
  TScopeNote(double Time, double Value, std::string Text)
      : Time(Time), Value(Value), Text(std::move(Text)) {}
  double Time, Value;
  std::string Text;
  // A click on the note (the chart's note-click handler).
  vcl::TNotifyEvent OnClick;
};

using TScopeNotes = std::vector<std::unique_ptr<TScopeNote>>;
