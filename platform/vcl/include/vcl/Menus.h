// Menus: TMenuItem trees (items added and removed at run time), TMainMenu, TPopupMenu.
//
// A parent item frees its sub-items; a freed item leaves its parent. Popup runs OnPopup and
// records where the menu was asked to appear; a toolkit's popup hook then shows it (without
// one, nothing is shown).
#pragma once

#include <functional>
#include <vector>

#include "vcl/ActnList.h"
#include "vcl/Controls.h"

namespace vcl {

VCL_EXCEPTION(EMenuError, Exception)

inline constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000, scNone = 0;
TShortCut ShortCut(Word Key, TShiftState Shift);
// "Ctrl+S", "Shift+F5", "Del"...; "" for 0.
String ShortCutToText(TShortCut Key);

using TMenuMeasureItemEvent =
    std::function<void(TObject* Sender, TCanvas* ACanvas, int& Width, int& Height)>;

class TMenu;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}
  ~TMenuItem() override;

  const String& Caption() const { return caption_; }
  void SetCaption(const String& V) { caption_ = V; }
  bool Checked() const { return checked_; }
  // A checked radio item unchecks the other radio items of its group among its siblings.
  void SetChecked(bool V);
  bool RadioItem = false;
  bool AutoCheck = false;
  int GroupIndex = 0;
  bool Enabled = true;
  bool Visible = true;
  bool Default = false;
  TShortCut ShortCut = 0;
  int ImageIndex = -1;
  String Hint;
  bool IsLine() const { return caption_ == "-"; }

  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int Index) const;
  TMenuItem* operator[](int Index) const { return Items(Index); }
  void Add(TMenuItem* Item);
  void Insert(int Index, TMenuItem* Item);
  // Removes without freeing.
  void Remove(TMenuItem* Item);
  // Frees the sub-item at Index.
  void Delete(int Index);
  void Clear();
  int IndexOf(const TMenuItem* Item) const;
  // First sub-item whose caption (without '&') matches without case; null when none.
  TMenuItem* Find(std::string_view ACaption) const;
  TMenuItem* Parent() const { return parent_; }
  int MenuIndex() const { return parent_ ? parent_->IndexOf(this) : -1; }

  TBasicAction* Action() const { return action_; }
  void SetAction(TBasicAction* Value);
  void ActionChange(TBasicAction* Sender);

  // The user's click: AutoCheck flips Checked, then the action or OnClick runs.
  virtual void Click();
  TNotifyEvent OnClick;
  TMenuMeasureItemEvent OnMeasureItem;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  String caption_;
  bool checked_ = false;
  std::vector<TMenuItem*> items_;
  TMenuItem* parent_ = nullptr;
  TBasicAction* action_ = nullptr;
};

class TMenu : public TComponent {
 public:
  explicit TMenu(TComponent* AOwner);
  ~TMenu() override;
  TMenuItem* Items() const { return items_; }
  TCustomImageList* Images() const { return images_; }
  void SetImages(TCustomImageList* V);
  // The item whose shortcut this is (searching sub-items); null when none.
  TMenuItem* FindItemByShortCut(TShortCut Key) const;
  // Runs the item of a shortcut; false when no enabled item has it.
  bool IsShortCut(TShortCut Key);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TMenuItem* items_;
  TCustomImageList* images_ = nullptr;
};

class TMainMenu : public TMenu {
 public:
  using TMenu::TMenu;
};

class TPopupMenu : public TMenu {
 public:
  using TMenu::TMenu;
  // Runs OnPopup and records the point (headless: nothing is shown).
  virtual void Popup(int X, int Y);
  TPoint PopupPoint() const { return popupPoint_; }
  TComponent* PopupComponent = nullptr;
  bool AutoPopup = true;
  TNotifyEvent OnPopup;

 private:
  TPoint popupPoint_{-1, -1};
};

// Shows a popup menu at a screen point until it closes (set by a toolkit); returns the previous.
using TPopupMenuHook = std::function<void(TPopupMenu& Menu, int X, int Y)>;
TPopupMenuHook SetPopupMenuHook(TPopupMenuHook Hook);

}  // namespace vcl
