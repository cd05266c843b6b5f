// Float pins: connecting, pushing values, disconnecting and notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pins/OWPins.h"

using namespace pins;

namespace {

// Connects float sources to sinks and checks who gets each value, in what order, and what remains
// after either end leaves or is destroyed. The logged pins append their notifications to this one
// shared list, so the order across several pins can be compared as a whole. Tests that read the
// list clear it first, because it lives as long as the process. Values are watched separately
// through OnReceive.
std::vector<std::string> events;

class TLoggedSink : public TOWFloatSinkPin {
 public:
  // Passing nullptr as the dispatch makes a pin that logs nothing; the default forwards to
  // Notification below.
  TLoggedSink(std::string Name, TOWDispatch D = ForwardNotification)
      : TOWFloatSinkPin(nullptr, D), name(std::move(Name)) {}
  void Notification(TOWNotification N, TOWPin*) override {
    // Any notification other than connect or disconnect is logged as "=", which here stands for a
    // changed value.
    events.push_back(name + (N == owConnected ? "+" : N == owDisconnected ? "-" : "="));
  }
  std::string name;
};

class TLoggedSource : public TOWFloatSourcePin {
 public:
  TLoggedSource() : TOWFloatSourcePin(nullptr) {}
  void Notification(TOWNotification N, TOWPin*) override {
    events.push_back(N == owConnected ? "src+" : N == owDisconnected ? "src-" : "src=");
  }
};

}  // namespace

TEST(Pins, ValuesReachEverySinkInOrder) {
  events.clear();
  TLoggedSource src;
  TLoggedSink a("a"), b("b");
  std::vector<std::string> got;
  a.OnReceive = [&](TOWFloatSinkPin*, double v) { got.push_back("a" + std::to_string(int(v))); };
  b.OnReceive = [&](TOWFloatSinkPin*, double v) { got.push_back("b" + std::to_string(int(v))); };
  EXPECT_TRUE(src.Connect(&a));
  EXPECT_TRUE(b.Connect(&src));
  EXPECT_TRUE(src.Connect(&a));  // again: no second entry
  EXPECT_EQ(src.SinkCount(), 2);
  EXPECT_EQ(a.SourcePin(), &src);
  src.SetValue(7);
  EXPECT_EQ(src.Value(), 7);
  EXPECT_EQ(a.Value(), 7);
  EXPECT_EQ(got, (std::vector<std::string>{"a7", "b7"}));
  // On connecting, the source is told before the sink; on a new value, the sinks come first and
  // the source last. The repeated Connect adds no event.
  EXPECT_EQ(events, (std::vector<std::string>{"src+", "a+", "src+", "b+", "a=", "b=", "src="}));
}

TEST(Pins, DisconnectingFromEitherEnd) {
  TOWFloatSourcePin s1(nullptr), s2(nullptr);
  TOWFloatSinkPin k1(nullptr), k2(nullptr), k3(nullptr);
  s1.Connect(&k1);
  s1.Connect(&k2);
  s1.Connect(&k3);
  // A sink connected elsewhere leaves its old source.
  EXPECT_TRUE(k2.Connect(&s2));
  EXPECT_EQ(s1.SinkCount(), 2);
  EXPECT_FALSE(s1.IsConnectedTo(&k2));
  // k2 now belongs to s2, so s1 has nothing to disconnect and says so.
  EXPECT_FALSE(s1.Disconnect(&k2));
  k1.Disconnect();
  EXPECT_FALSE(k1.IsConnected());
  EXPECT_EQ(s1.SinkCount(), 1);
  s1.SetValue(3);
  EXPECT_EQ(k1.Value(), 0);  // no longer connected
  EXPECT_EQ(k3.Value(), 3);
  s1.DisconnectAll();
  EXPECT_EQ(s1.SinkCount(), 0);
  EXPECT_EQ(k3.SourcePin(), nullptr);
  EXPECT_FALSE(k3.Connect(nullptr));
  // With no sinks left, index 0 is out of range and gives a null pointer.
  EXPECT_EQ(s1.Sinks(0), nullptr);
}

TEST(Pins, FreeingAnEndDisconnectsIt) {
  auto src = std::make_unique<TOWFloatSourcePin>(nullptr);
  auto sink = std::make_unique<TOWFloatSinkPin>(nullptr);
  TOWFloatSinkPin other(nullptr);
  src->Connect(sink.get());
  src->Connect(&other);
  // The sink's destructor must take it off the source's list, or the source would keep a dangling
  // pointer. The same holds the other way round for src.reset() below.
  sink.reset();
  EXPECT_EQ(src->SinkCount(), 1);
  EXPECT_EQ(src->Sinks(0), &other);
  src.reset();
  EXPECT_EQ(other.SourcePin(), nullptr);
}

TEST(Pins, ASinkMayLeaveWhileReceiving) {
  // One sink, a few and more than fit the walk's copy on the stack: the first sink leaves and
  // takes the second with it, which is then not called; every other sink is.
  for (const int count : {1, 3, 8, 9, 20}) {
    SCOPED_TRACE(count);
    TOWFloatSourcePin src(nullptr);
    std::vector<std::unique_ptr<TOWFloatSinkPin>> sinks;
    for (int i = 0; i < count; ++i) sinks.push_back(std::make_unique<TOWFloatSinkPin>(nullptr));
    int calls = 0;
    for (int i = 0; i < count; ++i) {
      // The index is captured by value since it changes with the loop; the rest by reference, as
      // all of it outlives the SetValue calls.
      sinks[i]->OnReceive = [&, i](TOWFloatSinkPin*, double) {
        ++calls;
        if (i != 0) return;
        sinks[0]->Disconnect();
        if (count > 1) sinks[1]->Disconnect();  // goes before its turn
      };
      src.Connect(sinks[i].get());
    }
    src.SetValue(1);
    // With 20 sinks the first value calls sink 0 and the 18 from sink 2 on, 19 in all. The second
    // value reaches those 18 again, giving 37, or 2 * 18 + 1.
    EXPECT_EQ(calls, count == 1 ? 1 : count - 1);
    EXPECT_EQ(src.SinkCount(), std::max(0, count - 2));
    src.SetValue(2);
    EXPECT_EQ(calls, count == 1 ? 1 : 2 * (count - 2) + 1);
  }
}

TEST(Pins, WithoutDispatchNoNotificationArrives) {
  events.clear();
  TOWFloatSourcePin src(nullptr, nullptr);
  TLoggedSink quiet("q", nullptr), loud("l");
  src.Connect(&quiet);
  src.Connect(&loud);
  src.SetValue(2);
  EXPECT_EQ(events, (std::vector<std::string>{"l+", "l="}));
}
