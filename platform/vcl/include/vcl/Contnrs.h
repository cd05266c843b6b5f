// Contnrs: the owning object list.
#pragma once

#include "vcl/Classes.h"

namespace vcl {

// List of TObject pointers that frees its items when they are deleted, replaced or cleared
// (while OwnsObjects), and on destruction. Remove and Extract take an item out; Remove frees it.
class TObjectList : public TList {
 public:
  explicit TObjectList(bool AOwnsObjects = true) : ownsObjects_(AOwnsObjects) {}
  ~TObjectList() override;
  int Add(TObject* AObject) { return TList::Add(AObject); }
  void Insert(int Index, TObject* AObject) { TList::Insert(Index, AObject); }
  int Remove(TObject* AObject) { return TList::Remove(AObject); }
  TObject* Extract(TObject* Item) { return static_cast<TObject*>(TList::Extract(Item)); }
  int IndexOf(const TObject* AObject) const {
    return TList::IndexOf(const_cast<TObject*>(AObject));
  }
  TObject* Items(int Index) const { return static_cast<TObject*>(Get(Index)); }
  void SetItem(int Index, TObject* AObject) { Put(Index, AObject); }
  TObject* operator[](int Index) const { return Items(Index); }
  template <class T>
  T* At(int Index) const {
    return static_cast<T*>(Items(Index));
  }
  bool OwnsObjects() const { return ownsObjects_; }
  void SetOwnsObjects(bool Value) { ownsObjects_ = Value; }

 protected:
  void Notify(void* Ptr, TListNotification Action) override;

 private:
  bool ownsObjects_;
};

}  // namespace vcl
