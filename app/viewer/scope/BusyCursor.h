// The hourglass on the screen for the life of the object; the previous cursor comes back after.
#pragma once

#include "vcl/Forms.h"

class TBusyCursor {
 public:
  TBusyCursor() : FSaved(vcl::Screen ? vcl::Screen->Cursor : vcl::crDefault) {
    if (vcl::Screen) vcl::Screen->Cursor = vcl::crHourGlass;
  }
  ~TBusyCursor() {
    if (vcl::Screen) vcl::Screen->Cursor = FSaved;
  }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

 private:
  vcl::TCursor FSaved;
};
