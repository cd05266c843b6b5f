// Actions: TBasicAction (execute and update, linked clients), TCustomAction/TAction with the
// properties that flow to linked controls and menu items, and TActionList.
//
// Execute runs OnExecute (an AutoCheck action flips Checked first). Checking an action of a
// GroupIndex above 0 unchecks the other actions of that group in the same list.
#pragma once

#include <vector>

#include "vcl/Components.h"

namespace vcl {

using TShortCut = uint16_t;
class TActionList;

class TBasicAction : public TComponent {
 public:
  explicit TBasicAction(TComponent* AOwner) : TComponent(AOwner) {}
  ~TBasicAction() override;
  // Runs OnExecute; false when there is none (or the action is disabled).
  virtual bool Execute();
  // Runs OnUpdate; false when there is none.
  virtual bool Update();
  TNotifyEvent OnExecute;
  TNotifyEvent OnUpdate;

  void RegisterClient(TComponent* Client);
  void UnregisterClient(TComponent* Client);
  // Moves Client's link held in Slot from the old action to Value (either may be null); true
  // when the link changed.
  static bool Relink(TBasicAction*& Slot, TBasicAction* Value, TComponent* Client);
  int ClientCount() const { return static_cast<int>(clients_.size()); }

 protected:
  // Tells every linked client that a property changed.
  void Change();
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  std::vector<TComponent*> clients_;
};

class TCustomAction : public TBasicAction {
 public:
  explicit TCustomAction(TComponent* AOwner) : TBasicAction(AOwner) {}
  ~TCustomAction() override;

  const String& Caption() const { return caption_; }
  void SetCaption(const String& V) { SetProp(caption_, V); }
  const String& Hint() const { return hint_; }
  void SetHint(const String& V) { SetProp(hint_, V); }
  TShortCut ShortCut() const { return shortCut_; }
  void SetShortCut(TShortCut V) { SetProp(shortCut_, V); }
  bool Checked() const { return checked_; }
  void SetChecked(bool V);
  bool AutoCheck = false;
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int V);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool V) { SetProp(enabled_, V); }
  bool Visible() const { return visible_; }
  void SetVisible(bool V) { SetProp(visible_, V); }
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int V) { SetProp(imageIndex_, V); }
  int HelpContext = 0;
  String Category;

  TActionList* ActionList() const { return list_; }
  void SetActionList(TActionList* List);

  bool Execute() override;

 private:
  friend class TActionList;
  template <class T>
  void SetProp(T& f, const T& v) {
    if (f == v) return;
    f = v;
    Change();
  }
  String caption_, hint_;
  TShortCut shortCut_ = 0;
  bool checked_ = false;
  int groupIndex_ = 0;
  bool enabled_ = true, visible_ = true;
  int imageIndex_ = -1;
  TActionList* list_ = nullptr;
};

class TAction : public TCustomAction {
 public:
  using TCustomAction::TCustomAction;
};

class TActionList : public TComponent {
 public:
  explicit TActionList(TComponent* AOwner) : TComponent(AOwner) {}
  ~TActionList() override;
  int ActionCount() const { return static_cast<int>(actions_.size()); }
  TCustomAction* Actions(int Index) const;
  TComponent* Images = nullptr;
  // Runs OnUpdate of every action (the application does this when idle).
  void UpdateActions();
  // The action with this shortcut (enabled or not); null when none.
  TCustomAction* FindShortCut(TShortCut Key) const;
  TNotifyEvent OnChange;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TCustomAction;
  std::vector<TCustomAction*> actions_;
};

}  // namespace vcl
