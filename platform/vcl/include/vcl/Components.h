// TPersistent and TComponent: ownership, names, free notification and the component state.
//
// An owner frees what it owns (last created first). A name is unique among the components of
// one owner, compared without case; a duplicate raises EComponentError. A component created by
// an owner that is loading (csLoading) loads as well, until the owner's Loaded clears the flag
// on the whole tree: property writes made while loading fire no handlers.
#pragma once

#include <vector>

#include "vcl/Classes.h"
#include "vcl/Sets.h"
#include "vcl/SysUtils.h"

namespace vcl {

VCL_EXCEPTION(EComponentError, Exception)

class TPersistent : public TObject {
 public:
  ~TPersistent() override;
  // Copies the source's state; the base raises EConvertError "Cannot assign a X to a Y".
  virtual void Assign(const TPersistent* Source);

 protected:
  virtual void AssignTo(TPersistent* Dest) const;
};

enum TComponentStateItem {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
using TComponentState = TSet<TComponentStateItem>;
enum TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const String& Name() const { return name_; }
  virtual void SetName(const String& NewName);
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t Value) { tag_ = Value; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int Index) const;
  int ComponentIndex() const;
  // The owner's own components only (not theirs), without regard to case; null when absent.
  TComponent* FindComponent(std::string_view AName) const;
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, last first.
  void DestroyComponents();

  // Runs BeforeDestruction, then deletes the component (what the platform's Free does).
  void Free();
  // Runs while the component is still whole, before the destructors (forms fire OnDestroy).
  virtual void BeforeDestruction() {}

  TComponentState ComponentState() const { return state_; }
  bool Loading() const { return state_.Contains(csLoading); }
  bool Destroying() const { return state_.Contains(csDestroying); }
  // Puts this component and its owned tree into csLoading (the form building its controls).
  void BeginLoading();
  // Clears csLoading on the tree and calls Loaded on each component that was loading.
  void EndLoading();

  // AComponent gets Notification(this, opRemove) when this one is freed, and the other way round.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  virtual void Loaded();
  // Marks the component as being destroyed; every destructor of the chain may call it first.
  void Destroying_();
  // Hook for validation of names (EComponentError on a bad one).
  virtual void ValidateRename(TComponent* AComponent, const String& CurName, const String& NewName);

 private:
  void SetState(TComponentStateItem item, bool on);
  void Insert(TComponent* c);
  void Remove(TComponent* c);

  TComponent* owner_ = nullptr;
  String name_;
  intptr_t tag_ = 0;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  TComponentState state_;
};

}  // namespace vcl
