/*
 * Builds the transport window in code and runs it modally. Each radio button's click handler
 * stores its transport number in the form, and ChooseTransport hands that number out only after
 * OK.
 */
#include "TransportSelection.h"

#include <memory>

namespace pimbrel {

TransportSelection::TransportSelection(vcl::TComponent* owner) : vcl::TForm(owner) {
  using namespace vcl;
  SetName("TransportSelection");
  SetCaption("Orvath Technology CAN Devices");
  SetBorderStyle(bsDialog);
  BorderIcons = {biSystemMenu};
  // Dialog units of "MS Sans Serif" 8 are 1.5 x 1.625 pixels.
  SetClientWidth(216);
  SetClientHeight(164);
  struct Choice {
    TRadioButton** slot;
    const char* name;
    const char* text;
    int id, x, y, w;
    int transport;
  };
  const Choice choices[] = {
      {&rb1000, "rb1000", "Quenby2T", 1000, 35, 17, 39, 1},
      {&rb1001, "rb1001", "Vector CAN CARD", 1001, 35, 31, 75, 2},
      {&rb1002, "rb1002", "RS232 CAN", 1002, 35, 46, 55, 3},
  };
  for (const auto& c : choices) {
    auto* rb = new TRadioButton(this);
    rb->SetName(c.name);
    rb->SetParent(this);
    rb->SetCaption(c.text);
    rb->SetTag(c.id);
    // Multiplying before dividing keeps the fraction until the end: x 35 gives 105 / 2 = 52
    // pixels, y 17 gives 221 / 8 = 27.
    rb->SetBounds(c.x * 3 / 2, c.y * 13 / 8, c.w * 3 / 2, 10 * 13 / 8);
    const int transport = c.transport;
    // The number is captured by value because choices is gone once the constructor returns.
    rb->OnClick = [this, transport](TObject*) { choice_ = transport; };
    *c.slot = rb;
  }
  rb1001->SetChecked(true);
  choice_ = 2;
  btnOK = new TButton(this);
  btnOK->SetName("btnOK");
  btnOK->SetParent(this);
  btnOK->SetCaption("OK");
  btnOK->SetTag(1);
  btnOK->SetBounds(45 * 3 / 2, 62 * 13 / 8, 50 * 3 / 2, 14 * 13 / 8);
  btnOK->Default = true;
  // A modal result on the button closes the window and becomes ShowModal's return value.
  btnOK->ModalResult = mrOk;
}

bool ChooseTransport(int* choice) {
  std::unique_ptr<TransportSelection> form(vcl::TCustomForm::Create<TransportSelection>(nullptr));
  const bool ok = form->ShowModal() == vcl::mrOk;
  // Closed any other way, *choice keeps the caller's value.
  if (ok) *choice = form->Choice();
  return ok;
}

}  // namespace pimbrel
