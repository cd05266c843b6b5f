// The window in which the user picks the transport at every connect: three radio buttons and OK.
#pragma once

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace pimbrel {

class TransportSelection : public vcl::TForm {
 public:
  explicit TransportSelection(vcl::TComponent* owner);
  // Transport 1, 2 or 3 as the radio buttons last set it (2 when the window opens).
  int Choice() const { return choice_; }

  vcl::TRadioButton* rb1000 = nullptr;
  vcl::TRadioButton* rb1001 = nullptr;
  vcl::TRadioButton* rb1002 = nullptr;
  vcl::TButton* btnOK = nullptr;

 private:
  int choice_ = 2;
};

// Shows the window modally; true with the choice when it was closed with OK.
bool ChooseTransport(int* choice);

}  // namespace pimbrel
