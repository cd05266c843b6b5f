// Shared set-up of the widgetset tests: one offscreen Qt application per process, and helpers
// that send real Qt input to the widget of a model control.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>

#include <string>
#include <vector>

#include "vcl/Forms.h"
#include "vclqt/Widgetset.h"

namespace qttest {

// Makes the Qt application (offscreen) once; every test of these files uses it.
class QtTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  vclqt::TQtWidgetset& ws() { return vclqt::TQtWidgetset::Instance(); }
  // The widget of a control, as a Qt class (fails the test when it has none or another class).
  template <class W>
  W* Widget(const vcl::TControl* c) {
    QWidget* w = ws().WidgetFor(c);
    EXPECT_NE(w, nullptr) << c->Name();
    auto* typed = qobject_cast<W*>(w);
    EXPECT_NE(typed, nullptr) << c->Name() << " is a "
                              << (w ? w->metaObject()->className() : "none");
    return typed;
  }
  // Lets Qt handle what is queued (no real waiting).
  static void Process();
};

// Records the model events a test wires, in order.
struct EventLog {
  std::vector<std::string> events;
  vcl::TNotifyEvent Note(const std::string& name) {
    return [this, name](vcl::TObject*) { events.push_back(name); };
  }
  int Count(const std::string& name) const;
  std::string Joined() const;
};

}  // namespace qttest
