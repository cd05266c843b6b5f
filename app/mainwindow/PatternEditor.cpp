// The pattern manager and the pattern editor.
#include "mainwindow/PatternEditor.h"

#include <cstdio>

#include "module/ApplyAppManager.h"
#include "module/CommonFunc.h"
#include "mainwindow/MainForm.h"
#include "module/MainFormHelpers.h"
#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"

TPatternManager::TPatternManager() = default;
TPatternManager::~TPatternManager() = default;

// Reads a text such as "60 - 2, 5": the length first, then the positions that are low. Bytes[0]
// receives the length and Bytes[1] to Bytes[8] one bit per position, 1 for high and 0 for low.
// Positions, Length and both display texts are refilled as well, so any earlier state of the
// manager is lost.
void TPatternManager::ParsePattern(const std::string& Text, TPatternArr& Bytes) {
  Bytes.fill(0xFF);
  Positions.fill(true);
  vcl::String rest = Text;
  const int32_t n = ExtractUnsignedInt(rest, true, true);
  // MaxInt is the answer for "no number found" and gives length 0; lengths above 64 are cut to 64.
  Bytes[0] = n == MaxInt ? 0 : static_cast<uint8_t>(std::min<int32_t>(n, 64));
  const size_t dash = rest.find('-');
  // Only the first dash, the one between length and positions, is taken out.
  if (dash != std::string::npos) rest.erase(dash, 1);
  LowPositionsText = vcl::TrimLeft(rest);
  // Each call takes the number it returns out of rest, which is what lets the loop reach MaxInt
  // and end. Numbers outside 1 to 64 are skipped.
  for (int32_t p; (p = ExtractUnsignedInt(rest, true, true)) != MaxInt;) {
    if (p < 1 || p > 64) continue;
    // Position 10 gives byte 1 + 9 / 8 = 2 and bit 9 % 8 = 1, so Bytes[2] goes from FF to FD.
    Bytes[1 + (p - 1) / 8] &= static_cast<uint8_t>(~(1u << ((p - 1) % 8)));
    Positions[p - 1] = false;
  }
  Length = Bytes[0];
  MaskText.clear();
  // Room for two hex digits, the space and the terminating zero. "60 - 2" gives "FD" followed by
  // seven times "FF".
  char hex[4];
  for (int i = 1; i <= 8; ++i) {
    std::snprintf(hex, sizeof hex, "%02X ", Bytes[i]);
    MaskText += hex;
  }
}

// Stricter than ParsePattern: a missing length, 0 or more than 64 returns false with Bytes zeroed,
// where ParsePattern would turn 70 into 64. Parsing runs on a temporary manager, so no existing
// one is changed.
bool TPatternManager::TextToBytes(const std::string& Text, TPatternArr& Bytes) {
  vcl::String head = Text;
  const int32_t n = ExtractUnsignedInt(head, true, true);
  if (n == MaxInt || n < 1 || n > 64) {
    Bytes.fill(0);
    return false;
  }
  TPatternManager().ParsePattern(Text, Bytes);
  return true;
}

// Builds the bytes from Length and Positions. Low positions past the length are left out; their
// bits stay 1.
void TPatternManager::GetPattern(TPatternArr& Bytes) const {
  Bytes.fill(0xFF);
  Bytes[0] = Length;
  for (int i = 0; i < Length && i < 64; ++i)
    if (!Positions[i]) Bytes[1 + i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
}

// Writes the form that ParsePattern reads: length 36 with FC in Bytes[1] becomes "36 - 1, 2".
// Without low positions the text is just the length.
void TPatternManager::FormatPattern(const TPatternArr& Bytes, std::string& Text) {
  Text = std::to_string(Bytes[0]);
  bool first = true;
  for (int p = 1; p <= 64; ++p) {
    if (Bytes[1 + (p - 1) / 8] >> ((p - 1) % 8) & 1) continue;
    Text += first ? " - " : ", ";
    Text += std::to_string(p);
    first = false;
  }
}

// Index counts from 0, and positions past the current length are left alone.
void TPatternManager::TogglePosition(int Index) {
  if (Index >= 0 && Index < 64 && Index + 1 <= Length) Positions[Index] = !Positions[Index];
}

TfrmEditPattern::TfrmEditPattern(vcl::TComponent* Owner, std::string PatternsFile)
    : vcl::TForm(Owner), file_(std::move(PatternsFile)) {
  SetName("frmEditPattern");
  SetCaption("Edit Pattern");
  lbPatternName = new vcl::TListBox(this);
  lbPatternName->SetName("lbPatternName");
  lbPatternName->SetParent(this);
  auto edit = [this](const char* name, const char* text) {
    auto* e = new vcl::TEdit(this);
    e->SetName(name);
    e->SetParent(this);
    e->SetText(text);
    return e;
  };
  aePattrenLen = edit("aePattrenLen", "");
  aePatternGapsPos = edit("aePatternGapsPos", "");
  aePatternMask = edit("aePatternMask", "DD DD DD DD DD DD DD DD ");
  asgPattern = new packs::TAdvStringGrid(this);
  asgPattern->SetName("asgPattern");
  asgPattern->SetParent(this);
  // Row 0 and column 0 are the border; the remaining 8 by 8 cells stand for the 64 positions.
  asgPattern->SetColCount(9);
  asgPattern->SetRowCount(9);
  asgPattern->SetDefaultRowHeight(24);
  actNew = new vcl::TAction(this);
  actNew->SetName("actNew");
  actNew->SetCaption("New");
  actNew->SetHint("Add new Pattern");
  actNew->OnExecute = [this](vcl::TObject* s) { actNewExecute(s); };
  actDel = new vcl::TAction(this);
  actDel->SetName("actDel");
  actDel->SetCaption("Del");
  actDel->SetHint("Delete selected Pattern");
  actDel->OnExecute = [this](vcl::TObject* s) { actDelExecute(s); };
  // Stays off until SelectEntry has an entry to delete.
  actDel->SetEnabled(false);
  lbDummy = new vcl::TListBox(this);
  lbDummy->SetName("lbDummy");
  lbDummy->SetParent(this);
  lbDummy->SetVisible(false);
  // The user's controls: an entry chosen, the length typed, a position double-clicked, the
  // toolbar and the two buttons; closing checks and writes the list (or asks after a Cancel).
  lbPatternName->OnClick = [this](vcl::TObject*) { SelectEntry(lbPatternName->ItemIndex()); };
  aePattrenLen->OnChange = [this](vcl::TObject*) { LengthChanged(aePattrenLen->Text()); };
  // The event passes row before column, while GridDblClick takes column first.
  asgPattern->OnDblClickCell = [this](vcl::TObject*, int Row, int Col) { GridDblClick(Col, Row); };
  int left = 4;
  for (vcl::TAction* a : {actNew, actDel}) {
    auto* b = new vcl::TButton(this);
    b->SetName(a == actNew ? "btnNew" : "btnDel");
    b->SetParent(this);
    b->SetBounds(left, 4, 50, 22);
    b->SetAction(a);
    left += 54;
  }
  for (const auto& [name, result] : {std::pair<const char*, vcl::TModalResult>{"btnOk", vcl::mrOk},
                                     {"btnCancel", vcl::mrCancel}}) {
    auto* b = new vcl::TButton(this);
    b->SetName(name);
    b->SetCaption(result == vcl::mrOk ? "Ok" : "Cancel");
    b->SetParent(this);
    b->SetBounds(result == vcl::mrOk ? 200 : 280, 300, 70, 24);
    b->ModalResult = result;
  }
  // Both buttons only set a modal result; the checking and saving happen here, on the way out.
  OnClose = [this](vcl::TObject*, vcl::TCloseAction&) { CloseWith(ModalResult()); };
  ApplyMainFormStyle(this);
  for (const vcl::String& p : ReadPatternTexts(file_)) lbPatternName->Items().Add(p);
}

TfrmEditPattern::~TfrmEditPattern() = default;

// Needs a valid selected_. Shows the entry as the manager parsed it, so manager_ matches the
// selected text afterwards, which the cell colours, hints and toggling rely on.
void TfrmEditPattern::ShowEntry() {
  // Setting the length text raises OnChange; with loading_ on, LengthChanged returns at once
  // instead of marking the list changed and calling back here.
  loading_ = true;
  TPatternArr bytes;
  manager_.ParsePattern(lbPatternName->Items()[selected_], bytes);
  aePattrenLen->SetText(std::to_string(manager_.Length));
  aePattrenLen->SetEnabled(true);
  aePatternGapsPos->SetText(manager_.LowPositionsText);
  aePatternMask->SetText(manager_.MaskText);
  loading_ = false;
}

void TfrmEditPattern::SelectEntry(int Index) {
  if (Index < 0 || Index >= lbPatternName->Items().Count()) return;
  selected_ = Index;
  lbPatternName->SetItemIndex(Index);
  for (int c = 0; c < 9; ++c)
    for (int r = 0; r < 9; ++r) asgPattern->SetCells(c, r, "");
  ShowEntry();
  actDel->SetEnabled(true);
}

// Replaces the leading number of the selected entry and keeps the rest: typing 40 for "60 - 2"
// gives "40 - 2". Text without a number counts as 0, which CloseWith later turns into 64.
void TfrmEditPattern::LengthChanged(const std::string& Text) {
  if (loading_ || selected_ < 0) return;
  int32_t n = ExtractUnsignedIntDef(Text, 0);
  if (n > 64) n = 64;
  vcl::String entry = lbPatternName->Items()[selected_];
  ExtractUnsignedInt(entry, true, true);
  lbPatternName->Items().Put(selected_, std::to_string(n) + " " + vcl::TrimLeft(entry));
  Changed = true;
  ShowEntry();
}

// Positions run along the rows: column 2 in row 2 is 2 + 1 * 8 = 10. Border cells give 0.
int TfrmEditPattern::CellPosition(int Col, int Row) {
  return Col >= 1 && Col <= 8 && Row >= 1 && Row <= 8 ? Col + (Row - 1) * 8 : 0;
}

// White marks border cells, positions past the length and the state with nothing selected;
// otherwise the strong accent means high and the light one low.
vcl::TColor TfrmEditPattern::CellColor(int Col, int Row) const {
  const int p = CellPosition(Col, Row);
  if (p == 0 || selected_ < 0 || p > manager_.Length) return vcl::clWhite;
  return manager_.Positions[p - 1] ? TfrmMain::GetAccentColor() : TfrmMain::GetAccentLightColor();
}

std::string TfrmEditPattern::CellHint(int Col, int Row) const {
  const int p = CellPosition(Col, Row);
  if (p == 0) return "";
  std::string hint = "Position: " + std::to_string(p);
  if (selected_ >= 0 && p <= manager_.Length)
    hint += std::string("\r\n") + (manager_.Positions[p - 1] ? "High" : "Low");
  return hint;
}

// The toggle goes through manager_, and the entry's text is then rebuilt from its bytes. This also
// drops low positions beyond the length, and ShowEntry parses the new text back.
void TfrmEditPattern::GridDblClick(int Col, int Row) {
  const int p = CellPosition(Col, Row);
  if (p == 0 || selected_ < 0) return;
  manager_.TogglePosition(p - 1);
  TPatternArr bytes;
  manager_.GetPattern(bytes);
  std::string text;
  TPatternManager::FormatPattern(bytes, text);
  lbPatternName->Items().Put(selected_, text);
  Changed = true;
  ShowEntry();
}

void TfrmEditPattern::actNewExecute(vcl::TObject*) {
  if (lbPatternName->Items().Count() == 0) return;
  // The new entry is a copy of the selected one, or of the first if none is selected. Left
  // unedited, it is removed as a duplicate on saving.
  lbPatternName->Items().Add(lbPatternName->Items()[selected_ >= 0 ? selected_ : 0]);
  Changed = true;
}

void TfrmEditPattern::actDelExecute(vcl::TObject*) {
  if (selected_ < 0) return;
  lbPatternName->Items().Delete(selected_);
  // With -1 here, length edits and double-clicks do nothing until another entry is chosen.
  selected_ = -1;
  lbPatternName->SetItemIndex(-1);
  actDel->SetEnabled(false);
  Changed = true;
  manager_.Clear();
  for (int c = 0; c < 9; ++c)
    for (int r = 0; r < 9; ++r) asgPattern->SetCells(c, r, "");
}

// Saves on Ok, or on Cancel when the user answers Yes to the question; other results leave the
// file untouched. The returned result is also the form's, so such a Cancel reaches the caller as
// Ok.
vcl::TModalResult TfrmEditPattern::CloseWith(vcl::TModalResult Result) {
  if (Result == vcl::mrCancel && Changed &&
      vcl::MessageDlg("The some pattern are changed.\n\rDo you want to save the changes?",
                      vcl::mtWarning, vcl::mbYesNo, 0) == vcl::mrYes)
    Result = vcl::mrOk;
  if (Result == vcl::mrOk) {
    vcl::TStrings& list = lbPatternName->Items();
    bool removed = false;
    // Going backwards keeps the indexes still to be visited valid and leaves the first of equal
    // entries in place. The comparison is by exact text, so "60-2" and "60 - 2" count as
    // different.
    for (int i = list.Count() - 1; i > 0; --i)
      for (int j = 0; j < i; ++j)
        if (list[i] == list[j]) {
          list.Delete(i);
          removed = true;
          break;
        }
    if (removed) lbDummy->Items().Add("Duplicated Patterns was removed.");
    for (int i = 0; i < list.Count(); ++i) {
      vcl::String rest = list[i];
      // Only a written 0 is replaced: "0 - 2" becomes "64 - 2". An entry without any number yields
      // MaxInt and stays as it is.
      if (ExtractUnsignedInt(rest, true, true) == 0) {
        list.Put(i, "64 " + vcl::TrimLeft(rest));
        lbDummy->Items().Add("Patterns lenght cannot be 0!");
        lbDummy->Items().Add("It was set by default 64.");
      }
    }
    if (list.Count() == 0) {
      lbDummy->Items().Add("Patterns list is empty!");
      lbDummy->Items().Add("Some standard Patterns was added.");
      for (const char* p : {"64", "60 - 2", "36 - 1"}) list.Add(p);
    }
    vcl::TMemIniFile ini(file_);
    // The section is emptied first; otherwise a list that became shorter would leave old PATTERN_
    // keys behind.
    ini.EraseSection("PATTERNS");
    ini.WriteInteger("PATTERNS", "COUNT", list.Count());
    for (int i = 0; i < list.Count(); ++i)
      ini.WriteString("PATTERNS", "PATTERN_" + std::to_string(i + 1), list[i]);
    // The ini object works in memory, so nothing reaches the file before this call.
    ini.UpdateFile();
  }
  manager_.Clear();
  SetModalResult(Result);
  return Result;
}
