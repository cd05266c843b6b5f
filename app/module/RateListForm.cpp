// The rate list and rename windows.
#include "module/RateListForm.h"

#include <algorithm>

#include "module/ApplyAppManager.h"
#include "module/CommonFunc.h"
#include "module/ControlWalks.h"
#include "vcl/SysUtils.h"

namespace {

constexpr const char* kNotUse = "Not Use";
constexpr uint8_t kKindWarning = 4, kKindError = 6, kKindInfo = 7;

// An empty text is refused here, so std::stoll later never gets one; a sign is not a digit either
// and has to be handled by the caller.
bool IsDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The hidden combo holds the list being edited and the grid is a view that FillGrid rebuilds from
// it. Grid row 0 is the header, so rates start at row 1. The form owns the controls and actions
// and frees them with itself.
TfrmRateListsConf::TfrmRateListsConf(vcl::TComponent* Owner) : vcl::TForm(Owner) {
  SetName("frmRateListsConf");
  SetCaption("Rates list configuration");
  ecbRateDummy = new vcl::TComboBox(this);
  ecbRateDummy->SetName("ecbRateDummy");
  ecbRateDummy->SetParent(this);
  ecbRateDummy->SetVisible(false);
  acgRateList = new packs::TAdvStringGrid(this);
  acgRateList->SetName("acgRateList");
  acgRateList->SetParent(this);
  acgRateList->SetColCount(2);
  acgRateList->SetRowCount(1);
  acgRateList->SetCells(0, 0, "Value");
  acgRateList->SetCells(1, 0, "Dimension");
  auto action = [this](const char* name, const char* caption, const char* hint,
                       void (TfrmRateListsConf::*run)(vcl::TObject*)) {
    auto* a = new vcl::TAction(this);
    a->SetName(name);
    a->SetCaption(caption);
    a->SetHint(hint);
    // run is captured by value because the parameter is gone once the helper returns, long before
    // the action fires.
    a->OnExecute = [this, run](vcl::TObject* s) { (this->*run)(s); };
    return a;
  };
  actValAdd = action("actValAdd", "Add", "Add Rate to list", &TfrmRateListsConf::actValAddExecute);
  actValDel = action("actValDel", "Del", "Delete selected rate from list",
                     &TfrmRateListsConf::actValDelExecute);
  actValDefault = action("actValDefault", "Default", "Set Default Rate list",
                         &TfrmRateListsConf::actValDefaultExecute);
  btnOk = new vcl::TButton(this);
  btnOk->SetName("btnOk");
  btnOk->SetCaption("Ok");
  btnOk->SetParent(this);
  btnCancel = new vcl::TButton(this);
  btnCancel->SetName("btnCancel");
  btnCancel->SetCaption("Cancel");
  btnCancel->SetParent(this);
  ApplyMainFormStyle(this);
}

// Without an OnMessage handler the text is dropped; validation results do not depend on it.
void TfrmRateListsConf::Message(const std::string& Text, uint8_t Kind) {
  if (OnMessage) OnMessage(Text, Kind);
}

// Returns a copy, so a caller may change the combo while it walks the result.
std::vector<std::string> TfrmRateListsConf::Entries() const {
  std::vector<std::string> out;
  for (int i = 0; i < ecbRateDummy->Items().Count(); ++i) out.push_back(ecbRateDummy->Items()[i]);
  return out;
}

// Drops all state of an earlier session, so a row or index remembered then cannot point into the
// new list. Ok stays disabled until an edit is made.
void TfrmRateListsConf::Open(const std::vector<std::string>& ReferenceList) {
  ecbRateDummy->Items().Clear();
  for (const std::string& e : ReferenceList)
    if (e != kNotUse) ecbRateDummy->Items().Add(e);
  rememberedRow_ = addedEntry_ = duplicateRow_ = -1;
  duplicate_ = false;
  btnOk->SetEnabled(false);
  actValDel->SetEnabled(false);
  FillGrid();
}

// Splits each entry for display: "10 sec" becomes "10" and "sec". The rows are collected first
// because entries without a number get none, and the grid's size must be known before cells are
// written.
void TfrmRateListsConf::FillGrid() {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const std::string& e : Entries()) {
    if (e == kNotUse) continue;
    vcl::String text = e;
    // The call takes the number out of text, which is why the trimmed remainder serves as the unit
    // below.
    const vcl::String digits = ExtractNumberText(text, true, true);
    if (digits.empty()) continue;
    rows.emplace_back(digits, vcl::Trim(text));
  }
  acgRateList->SetRowCount(1 + static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    acgRateList->SetCells(0, static_cast<int>(i + 1), rows[i].first);
    acgRateList->SetCells(1, static_cast<int>(i + 1), rows[i].second);
  }
}

// Row 0, the header, and rows past the end are ignored, so the remembered row was a rate row when
// clicked.
void TfrmRateListsConf::GridClick(int Row) {
  if (Row < 1 || Row >= acgRateList->RowCount()) return;
  rememberedRow_ = Row;
  actValDel->SetEnabled(true);
}

// Gives the number without its unit. With "1 sec" and "2 sec" listed the result is "3". The
// comparison is by text, so "1000 ms" does not occupy "1 sec".
std::string TfrmRateListsConf::NextFreeSeconds() const {
  const auto entries = Entries();
  for (int n = 1;; ++n) {
    const std::string e = std::to_string(n) + " sec";
    if (std::find(entries.begin(), entries.end(), e) == entries.end()) return std::to_string(n);
  }
}

void TfrmRateListsConf::actValAddExecute(vcl::TObject*) {
  ecbRateDummy->Items().Add(NextFreeSeconds() + " sec");
  // The new entry stands last; its index is kept so CloseOk can remove the placeholder if the
  // user's own value for it is refused as a duplicate.
  addedEntry_ = ecbRateDummy->Items().Count() - 1;
  FillGrid();
  btnOk->SetEnabled(true);
}

void TfrmRateListsConf::actValDelExecute(vcl::TObject*) {
  if (rememberedRow_ < 1 || rememberedRow_ >= acgRateList->RowCount()) return;
  // The entry is found by its text, put together from both cells with one blank, so a list entry
  // must have exactly that form to be deleted.
  const std::string text =
      acgRateList->Cells(0, rememberedRow_) + " " + acgRateList->Cells(1, rememberedRow_);
  const int index = ecbRateDummy->Items().IndexOf(text);
  if (index >= 0) {
    ecbRateDummy->Items().Delete(index);
    // Keeps addedEntry_ on the same entry after the shift: with the added one at 5, deleting index
    // 2 moves it to 4, and deleting 5 itself leaves -1.
    if (index == addedEntry_)
      addedEntry_ = -1;
    else if (index < addedEntry_)
      --addedEntry_;
  }
  FillGrid();
  btnOk->SetEnabled(true);
  actValDel->SetEnabled(false);
}

void TfrmRateListsConf::actValDefaultExecute(vcl::TObject*) {
  FillSlowRateList(ecbRateDummy, false);
  // The index belonged to the list before the refill; kept, it could make CloseOk delete a default
  // rate.
  addedEntry_ = -1;
  FillGrid();
  btnOk->SetEnabled(true);
  actValDel->SetEnabled(false);
}

// An accepted edit goes into the hidden list here; the grid is not refilled. The Value column is
// checked for form and range first, then both columns pass the duplicate test.
bool TfrmRateListsConf::ValidateCell(int Col, int Row, std::string& Value) {
  if (Row < 1 || Row >= acgRateList->RowCount()) return false;
  // Over-long text is emptied rather than cut, so in the Value column it ends as "Invalid Value."
  if (Value.size() > 8) Value.clear();
  std::string rate;
  bool valid = true;
  if (Col == 1) {
    rate = acgRateList->Cells(0, Row) + " " + Value;
  } else {
    const std::string dimension = vcl::Trim(acgRateList->Cells(1, Row));
    const std::string v = vcl::Trim(Value);
    if (v.empty()) {
      Message("Invalid Value.", kKindError);
      valid = false;
    } else if (!IsDigits(v) && !(v[0] == '-' && IsDigits(v.substr(1)))) {
      Message("Invalid Value.", kKindError);
      valid = false;
    } else {
      // At most 8 characters are left here, so the conversion cannot overflow. A leading minus was
      // let through so that "-5" is reported as out of range, not as malformed.
      const long long n = std::stoll(v.substr(0, 12));
      if (n < 1) {
        Message("Ilegal Value " + v + ".", kKindError);
        valid = false;
      } else if (dimension == "ms" && n > 9999) {
        Message("Ilegal Value " + v + " for miliseconds (1-9999).", kKindError);
        return false;
      } else if (dimension == "sec" && n > 4294) {
        // Periods are held as 32-bit microseconds, at most 4294967295: 4294 sec is 4294000000 and
        // fits, 4295 sec does not.
        Message("Ilegal Value " + v + " for seconds (1-4294).", kKindError);
        return false;
      } else if (dimension == "min" && n > 71) {
        // The same 32-bit bound: 71 min is 4260000000 us, 72 min would be 4320000000.
        Message("Ilegal Value " + v + " for minutes (1-71).", kKindError);
        return false;
      }
    }
    // Malformed numbers and those below 1 are replaced by a free one, though the cell is still
    // refused; a number above its unit's limit has already returned with Value as typed.
    if (!valid) {
      Value = NextFreeSeconds();
      return false;
    }
    rate = v + " " + dimension;
  }
  const auto entries = Entries();
  if (std::find(entries.begin(), entries.end(), rate) != entries.end()) {
    Message("Rate " + std::string(QuotedText(rate)) + " exists.", kKindInfo);
    // Remembered for CloseOk, which decides whether a placeholder row has to go.
    duplicate_ = true;
    duplicateRow_ = Row;
    return false;
  }
  // Grid row r stands for list index r - 1, so an edit in the clicked row 3 overwrites entry 2; an
  // edit in a row that was not clicked is appended.
  if (Row == rememberedRow_ && Row - 1 < ecbRateDummy->Items().Count())
    ecbRateDummy->Items().Put(Row - 1, rate);
  else
    ecbRateDummy->Items().Add(rate);
  btnOk->SetEnabled(true);
  return true;
}

std::vector<std::string> SortRateList(const std::vector<std::string>& Entries) {
  // Every entry is keyed by its period in milliseconds, so that no unit's numbers run into
  // another's ("15000 ms" stays 15 seconds); each keeps the unit it was entered in.
  struct Rate {
    long long ms, n;
    std::string unit;
  };
  std::vector<Rate> rates;
  for (const std::string& e : Entries) {
    if (e == kNotUse) continue;
    vcl::String text = e;
    const vcl::String digits = ExtractNumberText(text, true, true);
    // Nine digits at most keep both the conversion and the product with 60000 well inside long
    // long.
    if (digits.empty() || digits.size() > 9) continue;
    const long long n = std::stoll(digits);
    const std::string unit = vcl::Trim(text);
    // A unit other than "min" or "sec" counts as milliseconds and is written back as "ms".
    const long long scale = unit == "min" ? 60000 : unit == "sec" ? 1000 : 1;
    rates.push_back({n * scale, n, scale == 1 ? std::string("ms") : unit});
  }
  // Stable, so equal periods such as "60 sec" and "1 min" (both 60000) keep their entered order.
  std::stable_sort(rates.begin(), rates.end(),
                   [](const Rate& a, const Rate& b) { return a.ms > b.ms; });
  std::vector<std::string> out;
  for (const Rate& r : rates) out.push_back(std::to_string(r.n) + " " + r.unit);
  out.push_back(kNotUse);
  return out;
}

// An empty list only draws a warning; the result is then "Not Use" alone.
std::vector<std::string> TfrmRateListsConf::CloseOk() {
  if (ecbRateDummy->Items().Count() == 0) Message("Empty Rate list.", kKindWarning);
  // A duplicate typed into the row Add made leaves that row's placeholder: it goes. A refused
  // edit of an older row changed nothing in the list, so nothing goes.
  if (duplicate_ && addedEntry_ >= 0 && duplicateRow_ - 1 == addedEntry_ &&
      addedEntry_ == ecbRateDummy->Items().Count() - 1)
    ecbRateDummy->Items().Delete(addedEntry_);
  duplicate_ = false;
  return SortRateList(Entries());
}

TfrmRenameSignal::TfrmRenameSignal(vcl::TComponent* Owner) : vcl::TForm(Owner) {
  SetName("frmRenameSignal");
  SetCaption("Rename Signal Name");
  aeName = new vcl::TEdit(this);
  aeName->SetName("aeName");
  aeName->SetParent(this);
  btnOk = new vcl::TButton(this);
  btnOk->SetName("btnOk");
  btnOk->SetCaption("Ok");
  btnOk->SetParent(this);
  btnOk->OnClick = [this](vcl::TObject*) { SetModalResult(vcl::mrOk); };
  SetModalResult(vcl::mrNone);
  ApplyMainFormStyle(this);
}

// 13 is Enter and 27 is Esc; other keys leave the modal result as it is.
void TfrmRenameSignal::KeyPress(char& Key) {
  if (Key == 13) SetModalResult(vcl::mrOk);
  if (Key == 27) SetModalResult(vcl::mrCancel);
}
