// The pin editor frame: an output pin's properties edited through its controls as the user
// types and clicks, and an input pin's reduced form.
#include <gtest/gtest.h>

#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/scope/CFramePin.h"
#include "viewer/scope/VarlowBasePin.h"

using namespace vcl;

namespace {

class FramePinTest : public testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    frame = new TFramePin(form.get());
    frame->SetParent(form.get());
    form->Show();
    auto* e = new TVarlowBasePinEvents;
    e->OnItemLabel = [this](TVarlowBaseOutputPinProperty* P) { labels.push_back(P->ItemLabel()); };
    e->OnFixedAxis = [this](TVarlowBaseOutputPinProperty*) { ++fixed; };
    pin.Subscribe(e);
    pin.SetItemLabel("Speed");
    labels.clear();
  }
  std::unique_ptr<TForm> form;
  TFramePin* frame = nullptr;
  TVarlowBaseOutputPin pin{nullptr, nullptr};
  std::vector<std::string> labels;
  int fixed = 0;
};

}  // namespace

TEST_F(FramePinTest, OutputPinIsEditedKeystrokeByKeystroke) {
  frame->SetData(&pin);
  EXPECT_TRUE(labels.empty());  // binding writes nothing back
  EXPECT_EQ(frame->edName->Text(), "Speed");
  EXPECT_TRUE(frame->chkFixAxisRange->Visible());
  EXPECT_TRUE(frame->spinMinimum->Enabled());
  user::Focus(*frame->edName);
  frame->edName->SelectAll();
  user::Type(*frame->edName, "Rpm");
  EXPECT_EQ(labels, (std::vector<std::string>{"R", "Rp", "Rpm"}));
  EXPECT_EQ(pin.ItemLabel(), "Rpm");
  // The same text again fires nothing.
  frame->edName->SetText("Rpm");
  EXPECT_EQ(labels.size(), 3u);
  // Typing in a spin edit fixes the axis range before the value is taken.
  EXPECT_FALSE(pin.FixedAxis());
  user::Focus(*frame->spinMinimum);
  user::TypeChar(*frame->spinMinimum, '5');
  EXPECT_TRUE(frame->chkFixAxisRange->Checked());
  EXPECT_TRUE(pin.FixedAxis());
  EXPECT_EQ(fixed, 1);
  user::Click(*frame->chkActive);
  EXPECT_FALSE(pin.AnalyserActive());
  EXPECT_FALSE(frame->AnalyserActive());
}

TEST_F(FramePinTest, InputPinHidesTheCheckBoxesAndReadsMinimumZero) {
  TVarlowBaseInputPinProperty input(nullptr);
  input.Label = "In";
  input.Units = "V";
  frame->SetData(&input);
  for (TCheckBox* c :
       {frame->chkBoolean, frame->chkActive, frame->chkFixAxisColor, frame->chkFixAxisRange})
    EXPECT_FALSE(c->Visible()) << c->Name();
  EXPECT_TRUE(frame->chkDisplayLabel->Visible());
  EXPECT_FALSE(frame->spinMinimum->Enabled());
  EXPECT_FALSE(frame->cbColour->Enabled());
  EXPECT_EQ(frame->Minimum(), 0);
  EXPECT_EQ(frame->SignalUnits(), "V");
  user::Focus(*frame->edName);
  user::TypeChar(*frame->edName, 'X');
  EXPECT_EQ(input.Label, frame->edName->Text());
  // Without a pin the texts read "error".
  frame->SetData(nullptr);
  EXPECT_EQ(frame->SignalName(), "error");
  EXPECT_FALSE(frame->FixedAxis());
}
