/*
 * Finds, visits and refills the controls of a form's pages. Most lookups and walks rest on two
 * helpers, one that calls a step for each direct child and one that returns the first child of a
 * kind whose name contains a text; of the control walks, only ForEachControl goes down to any
 * depth. Walks share a context record owned by the caller, in which a step can leave its results.
 * The functions that replace a combo's items read the old text or index first where the selection
 * is to be kept.
 */
#include "module/ControlWalks.h"

#include <algorithm>

#include "module/ErrorManager.h"
#include "module/MainFormHelpers.h"
#include "vcl/StrUtils.h"

using vcl::String;
using vcl::TControl;
using vcl::TCustomComboBox;
using vcl::TWinControl;

namespace {

bool NameContains(const TControl& Control, const String& UpperText) {
  return vcl::UpperCase(Control.Name()).find(UpperText) != String::npos;
}

// Group boxes are walked into; a radio group is a group box too but is a control of its own.
TWinControl* AsGroupBox(TControl* Control) {
  if (dynamic_cast<vcl::TCustomRadioGroup*>(Control)) return nullptr;
  return dynamic_cast<vcl::TCustomGroupBox*>(Control);
}

TWinControl* AsContainer(TControl* Control) {
  // A radio group gives null here too, as it is not a panel, so ForEachControl hands it to the
  // step instead of entering it.
  if (TWinControl* group = AsGroupBox(Control)) return group;
  return dynamic_cast<vcl::TCustomPanel*>(Control);
}

// Calls Fn for each direct child of Container, in order. The count is read anew at every step
// so that a step which removes a control ends the walk early instead of reading past the list.
template <class Fn>
void EachChild(const TWinControl* Container, Fn fn) {
  if (!Container) return;
  for (int i = 0; i < Container->ControlCount(); ++i) fn(Container->Controls(i));
}

// The first direct child of Container of class T whose name contains Text; null when none.
template <class T>
T* ChildContaining(std::string_view Text, const TWinControl* Container, T* (*As)(TControl*)) {
  if (!Container) return nullptr;
  const String upper = vcl::UpperCase(Text);
  for (int i = 0; i < Container->ControlCount(); ++i) {
    T* c = As(Container->Controls(i));
    if (c && NameContains(*c, upper)) return c;
  }
  return nullptr;
}

TControl* AsControl(TControl* c) { return c; }
vcl::TCustomGroupBox* AsGroup(TControl* c) {
  return static_cast<vcl::TCustomGroupBox*>(AsGroupBox(c));
}
TCustomComboBox* AsCombo(TControl* c) { return dynamic_cast<TCustomComboBox*>(c); }

void SetItems(TCustomComboBox& Combo, const TArrayOfString& Items) {
  vcl::TStrings& items = Combo.Items();
  // BeginUpdate and EndUpdate hold back repainting while the list is rebuilt. Clearing also drops
  // the selection, so a caller that needs one has to select again.
  items.BeginUpdate();
  items.Clear();
  for (const String& s : Items) items.Add(s);
  items.EndUpdate();
}

}  // namespace

void ForEachControl(TReadWriteControlStruc& Context, const TControlProc& Proc, vcl::TObject* Form) {
  // One Context serves every level of the recursion. This level's container is kept in a local
  // because Container is changed for the inner walk and has to be put back for the siblings that
  // follow.
  TWinControl* const container = Context.Container;
  EachChild(container, [&](TControl* child) {
    // A hidden group box or panel is skipped together with all it holds, unless VisitAll is set.
    if (!(Context.VisitAll || child->Visible()) || dynamic_cast<vcl::TCustomLabel*>(child)) return;
    Context.Control = child;
    if (TWinControl* inner = AsContainer(child)) {
      Context.Container = inner;
      ForEachControl(Context, Proc, Form);
      Context.Container = container;
    } else if (Proc) {
      Proc(Form, Context);
    }
  });
}

void ForEachGroupControl(TWinControl* Panel, TReadWriteControlStruc& Arg,
                         const TGroupControlProc& Proc, vcl::TObject* Form) {
  if (!Proc) return;
  // The depth is fixed: panel, group box, control. Unlike ForEachControl, this walk ignores
  // visibility and passes labels on as well.
  EachChild(Panel, [&](TControl* panel) {
    if (!dynamic_cast<vcl::TCustomPanel*>(panel)) return;
    EachChild(static_cast<TWinControl*>(panel), [&](TControl* group) {
      if (AsGroupBox(group))
        EachChild(static_cast<TWinControl*>(group), [&](TControl* c) { Proc(Form, c, Arg); });
    });
  });
}

void SelectRadioLabel(TWinControl* Panel, const TControl* Button, vcl::TColor Colour,
                      const vcl::TNotifyEvent& Handler, vcl::TObject* /*Form*/) {
  EachChild(Panel, [&](TControl* group) {
    if (!AsGroupBox(group)) return;
    EachChild(static_cast<TWinControl*>(group), [&](TControl* c) {
      if (auto* radio = dynamic_cast<vcl::TRadioButton*>(c)) {
        radio->OnClick = nullptr;
        radio->SetChecked(false);
        radio->OnClick = Handler;
      } else if (auto* label = dynamic_cast<vcl::TCustomLabel*>(c)) {
        // With a null Button no label matches, so the call only clears the marking.
        const bool marked = Button && label->Tag() == Button->Tag();
        // The style is changed in a copy and set back, so flags other than bold stay as they were.
        vcl::TFontStyles style = label->Font().Style();
        if (marked)
          style.Include(vcl::fsBold);
        else
          style.Exclude(vcl::fsBold);
        label->Font().SetColor(marked ? Colour : vcl::clWindowText);
        label->Font().SetStyle(style);
      }
    });
  });
}

TControl* FindChildControl(std::string_view Text, const TWinControl* Container) {
  return ChildContaining(Text, Container, AsControl);
}

TControl* FindChildControlByName(std::string_view Text, const TWinControl* Container) {
  return FindChildControl(Text, Container);
}

vcl::TCustomGroupBox* FindGroupByName(std::string_view Text, const TWinControl* TabSheet) {
  return ChildContaining(Text, TabSheet, AsGroup);
}

int32_t ComboNumber(const TCustomComboBox* Combo, int32_t Default) {
  if (!Combo) return Default;
  String text = Combo->Text();
  // MaxInt is the extractor's answer when the text holds no number.
  const int32_t number = ExtractUnsignedInt(text, false, false);
  return number == MaxInt ? Default : number;
}

int ComboItemIndex(TCustomComboBox* Combo, std::string_view Text, bool AddWhenMissing) {
  if (!Combo) return -1;
  const int index = Combo->Items().IndexOf(Text);
  if (index >= 0 || !AddWhenMissing) return index;
  // Inserting at the front moves the existing items down by one, so indexes read earlier no longer
  // fit.
  Combo->Items().Insert(0, String(Text));
  return 0;
}

int RadioGroupItemIndex(vcl::TCustomRadioGroup* RadioGroup, std::string_view Text) {
  if (!RadioGroup) return 0;
  return std::max(RadioGroup->Items().IndexOf(Text), 0);
}

void EnablePopupItems(vcl::TMenu* Menu, bool Enabled) {
  if (!Menu) return;
  // A list of pending items takes the place of recursion. The root item only starts the walk; its
  // own Enabled is not changed.
  std::vector<vcl::TMenuItem*> pending{Menu->Items()};
  while (!pending.empty()) {
    vcl::TMenuItem* item = pending.back();
    pending.pop_back();
    for (int i = 0; i < item->Count(); ++i) {
      item->Items(i)->Enabled = Enabled;
      pending.push_back(item->Items(i));
    }
  }
}

void SelectComboItem(TCustomComboBox* Combo, std::string_view Text) {
  if (!Combo || Combo->Items().Count() == 0) return;
  Combo->SetItemIndex(std::max(Combo->Items().IndexOf(Text), 0));
}

void FillSlowRateList(TCustomComboBox* Combo, bool WithNotUse) {
  if (Combo) SetItems(*Combo, SlowRateItems(WithNotUse));
}

void FillRateList(TCustomComboBox* Combo, std::string_view BitRateText, bool UpperGroup,
                  bool FastOnly) {
  if (!Combo) return;
  // ItemIndex is read here, before SetItems clears the list and the selection with it.
  const TRateList list = RateListItems(BitRateText, UpperGroup, FastOnly, Combo->ItemIndex());
  SetItems(*Combo, list.Items);
  Combo->SetItemIndex(list.ItemIndex);
}

int32_t GetComboHexValue(const TCustomComboBox* Combo) {
  if (!Combo) return 0;
  String text = Combo->Text();
  const int32_t value = ExtractHexInt(text, false, false);
  return value == MaxInt ? 0 : value;
}

int ComboDropDownWidth(TCustomComboBox* Combo) {
  if (!Combo) return 0;
  vcl::TCanvas& canvas = Combo->Canvas();  // in the combo's font
  std::vector<int> widths;
  const vcl::TStrings& items = Combo->Items();
  widths.reserve(static_cast<size_t>(items.Count()));
  for (int i = 0; i < items.Count(); ++i) widths.push_back(canvas.TextWidth(items.Get(i)));
  return ComboDropDownWidth(Combo->Width(), widths, Combo->DropDownCount, kVerticalScrollBarWidth);
}

void RefillCombo(TCustomComboBox* Combo, const TArrayOfString& Items, int Fallback) {
  if (!Combo) return;
  const String remembered = Combo->Text();
  SetItems(*Combo, Items);
  if (Items.empty()) return;
  // A negative Fallback means the last item: with 6 items it becomes 5.
  const int fallback = Fallback < 0 ? static_cast<int>(Items.size()) - 1 : Fallback;
  Combo->SetItemIndex(ReselectItem(Items, remembered, fallback));
}

void LoadPatternCombos(TWinControl* Page, const TArrayOfString& Patterns) {
  EachChild(Page, [&](TControl* group) {
    if (AsGroupBox(group))
      RefillCombo(ChildContaining("Output_Pattern", static_cast<TWinControl*>(group), AsCombo),
                  Patterns, 0);
  });
}

void LoadRateCombos(const std::vector<TWinControl*>& Groups, const TCustomComboBox& Reference) {
  TArrayOfString items;
  // The items are copied first, so they are still there if one of the groups holds Reference
  // itself and its list is cleared.
  for (int i = 0; i < Reference.Items().Count(); ++i) items.push_back(Reference.Items().Get(i));
  for (TWinControl* group : Groups) {
    auto* combo = ChildContaining("_Rate", group, AsCombo);
    if (!combo) continue;
    RefillCombo(combo, items, -1);
    // Setting ItemIndex in code does not raise OnChange in the VCL, so the handler is called by
    // hand.
    if (combo->OnChange) combo->OnChange(combo);
  }
}

vcl::TRadioButton* FindRadioByTag(TWinControl* Panel, intptr_t Tag) {
  vcl::TRadioButton* found = nullptr;
  TReadWriteControlStruc unused;
  ForEachGroupControl(
      Panel, unused,
      [&](vcl::TObject*, TControl* c, TReadWriteControlStruc&) {
        // The walk cannot be stopped early, so a later button with the same Tag replaces an
        // earlier one.
        if (auto* radio = dynamic_cast<vcl::TRadioButton*>(c); radio && radio->Tag() == Tag)
          found = radio;
      },
      nullptr);
  return found;
}

vcl::TRadioButton* FindMeasChannelRadio(TWinControl* Panel, int Slot) {
  // Slot 80 becomes 78 and is searched as tag 79; slot 73 becomes 72 and is searched as tag 73.
  if (Slot >= 78 && Slot <= 81) Slot = 78;
  if (Slot >= 72 && Slot <= 74) Slot = 72;
  return FindRadioByTag(Panel, Slot + 1);
}

void MatchVisibleChannelRadio(vcl::TObject* /*Form*/, TControl* Control,
                              TReadWriteControlStruc& Context) {
  auto* radio = dynamic_cast<vcl::TRadioButton*>(Control);
  if (!radio) return;
  // The caller has to preset Flag and IntValue: without a button of the wanted tag Flag keeps its
  // old value, and IntValue changes only when another button is visible, ending as the tag of the
  // last such one.
  if (radio->Tag() == Context.WantedTag)
    Context.Flag = radio->Visible() ? 1 : 0;
  else if (radio->Visible())
    Context.IntValue = static_cast<int32_t>(radio->Tag());
}
