// Building the workspace forms in code: a named control owned by Owner on Parent.
#pragma once

#include <string>

#include "vcl/Controls.h"

template <class T>
T* PlaceControl(vcl::TWinControl* Parent, vcl::TComponent* Owner, const std::string& Name) {
  auto* c = new T(Owner);
  c->SetName(Name);
  c->SetParent(Parent);
  return c;
}
