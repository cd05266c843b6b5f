// Contnrs: the owning object list.
#include "vcl/Contnrs.h"

namespace vcl {

TObjectList::~TObjectList() {
  // The base destructor cannot reach this class's Notify, so owned items are freed here.
  Clear();
}

void TObjectList::Notify(void* Ptr, TListNotification Action) {
  if (ownsObjects_ && Action == lnDeleted) delete static_cast<TObject*>(Ptr);
  TList::Notify(Ptr, Action);
}

}  // namespace vcl
