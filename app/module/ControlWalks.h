// Walks and lookups over form controls: the page walk that visits the controls of a tab sheet,
// group box or panel, lookups of children by (part of) their name, combo and radio-group item
// lookups, the rate combos of the channel pages and small operations on combos and menus.
//
// Name matching is on upper-case names and means "contains". Every operation accepts a null
// control and then does nothing (or returns its "none" result).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "module/CommonFunc.h"
#include "vcl/ExtCtrls.h"
#include "vcl/IniFiles.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"

// The context of a page walk. The walk sets Control; the per-control steps read the other
// fields (saving and loading a page, importing values, searching channel radio buttons).
struct TReadWriteControlStruc {
  vcl::TWinControl* Container = nullptr;  // the tab sheet, group box or panel being walked
  vcl::TControl* Control = nullptr;       // the control being visited
  vcl::TCustomIniFile* IniFile = nullptr;
  int32_t IntValue = 0;  // also the channel number of a filtered load
  double FloatValue = 0;
  bool BoolValue = false;
  vcl::String TextValue;
  vcl::String Section;
  vcl::TWinControl* Page = nullptr;
  vcl::String NamePart;
  uint8_t Flag = 0;  // match at the end of the name; "wanted channel visible"
  uint8_t AddWhenMissing = 0;
  uint8_t WantedTag = 0;  // 255: select the first item when nothing matched
  bool SaveEveryCombo = false;
  bool FilterByChannel = false;
  bool VisitAll = false;  // visit hidden children as well
};

// A per-control step of a page walk (a method of Form in the callers).
using TControlProc = std::function<void(vcl::TObject* Form, TReadWriteControlStruc& Context)>;
// A per-control step of ForEachGroupControl.
using TGroupControlProc =
    std::function<void(vcl::TObject* Form, vcl::TControl* Control, TReadWriteControlStruc& Arg)>;

// Walks the direct children of Context.Container in order: hidden ones are skipped unless
// VisitAll, labels always. Group boxes (not radio groups) and panels are walked the same way;
// every other child becomes Context.Control and is handed to Proc. Context.Control is left at
// the last visited control; Context.Container is given back as it was.
void ForEachControl(TReadWriteControlStruc& Context, const TControlProc& Proc, vcl::TObject* Form);
// For every panel directly inside Panel, for every group box directly inside that panel:
// Proc for each control of the group box.
void ForEachGroupControl(vcl::TWinControl* Panel, TReadWriteControlStruc& Arg,
                         const TGroupControlProc& Proc, vcl::TObject* Form);

// In every group box directly inside Panel: every radio button is unchecked without its click
// handler running and gets Handler afterwards; every label shows plain window text, and the
// label whose Tag equals Button's Tag shows bold in Colour.
void SelectRadioLabel(vcl::TWinControl* Panel, const vcl::TControl* Button, vcl::TColor Colour,
                      const vcl::TNotifyEvent& Handler, vcl::TObject* Form);

// The first direct child whose name contains Text (without regard to case); null when none.
vcl::TControl* FindChildControl(std::string_view Text, const vcl::TWinControl* Container);
vcl::TControl* FindChildControlByName(std::string_view Text, const vcl::TWinControl* Container);
// The first direct child group box whose name contains Text; null when none.
vcl::TCustomGroupBox* FindGroupByName(std::string_view Text, const vcl::TWinControl* TabSheet);

// The last number in the combo's text; Default when it holds none.
int32_t ComboNumber(const vcl::TCustomComboBox* Combo, int32_t Default);
// Index of the item equal to Text; -1 when missing, or with AddWhenMissing the text is inserted
// as item 0 and 0 returned.
int ComboItemIndex(vcl::TCustomComboBox* Combo, std::string_view Text, bool AddWhenMissing);
// Index of the item equal to Text; 0 when missing.
int RadioGroupItemIndex(vcl::TCustomRadioGroup* RadioGroup, std::string_view Text);
// Enables or disables every item of the menu (sub-items included).
void EnablePopupItems(vcl::TMenu* Menu, bool Enabled);

// Selects the item with that text, else item 0; nothing for an empty list.
void SelectComboItem(vcl::TCustomComboBox* Combo, std::string_view Text);

// The slow rates "1 min" to "100 ms" (and "Not Use" when asked) as the combo's items.
void FillSlowRateList(vcl::TCustomComboBox* Combo, bool WithNotUse);
// The rates a channel group offers at the bus bit rate; the selection is kept when it is still
// inside the list, else "1 sec" (the fast-only list selects "1 ms").
void FillRateList(vcl::TCustomComboBox* Combo, std::string_view BitRateText, bool UpperGroup,
                  bool FastOnly);

// The last hexadecimal number in the combo's text; 0 when Combo is null or the text holds none.
int32_t GetComboHexValue(const vcl::TCustomComboBox* Combo);
// Width of a vertical scroll bar of the list windows.
inline constexpr int kVerticalScrollBarWidth = 17;
// Width for the combo's drop-down list: wide enough for the widest item in the combo's font.
int ComboDropDownWidth(vcl::TCustomComboBox* Combo);

// Replaces the items of Combo by Items and selects the text it showed before, or Fallback
// (-1: the last item) when that text is gone. Nothing is selected in an empty list.
void RefillCombo(vcl::TCustomComboBox* Combo, const TArrayOfString& Items, int Fallback);
// For every group box directly inside Page that has a direct child combo whose name contains
// "Output_Pattern": that combo's items become Patterns (its text kept, else item 0).
void LoadPatternCombos(vcl::TWinControl* Page, const TArrayOfString& Patterns);
// For each group: the direct child combo whose name contains "_Rate" takes the items of
// Reference (its text kept, else the last item) and its change handler runs.
void LoadRateCombos(const std::vector<vcl::TWinControl*>& Groups,
                    const vcl::TCustomComboBox& Reference);

// ---- channel radio buttons (tag = slot + 1) ----

// The radio button with Tag among the controls of the group boxes inside the panels of Panel
// (ForEachGroupControl); the last one found, null when none.
vcl::TRadioButton* FindRadioByTag(vcl::TWinControl* Panel, intptr_t Tag);
// The radio button of a measurement slot: one button stands for slots 78 to 81 and one for
// slots 72 to 74, so those are searched as 78 and 72.
vcl::TRadioButton* FindMeasChannelRadio(vcl::TWinControl* Panel, int Slot);
// Step of the visible-channel check: the radio button with Context.WantedTag puts its
// visibility into Context.Flag; every other visible one puts its tag into Context.IntValue.
void MatchVisibleChannelRadio(vcl::TObject* Form, vcl::TControl* Control,
                              TReadWriteControlStruc& Context);
