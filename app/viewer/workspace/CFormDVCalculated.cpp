/*
 * Lets the user define a calculated signal as a free formula, a predefined method or a bit mask,
 * and turns the controls into a signal object. Showing the form runs PageChange, then loads
 * EditedSignal if one is set; OK closes the form only when Validate passes. After that the caller
 * takes the result with CreateCalculatedSignal for a new signal or ApplyToCalculatedSignal for the
 * edited one, both of which read the controls again. The active page decides which fields count,
 * and page, method and source changes pass through UpdateRateSignals, which keeps the rate choices
 * in step with the items referenced. The adapter at the end offers the form to the scope through
 * IScopeCalculatedEditor.
 */
#include "viewer/workspace/CFormDVCalculated.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/formats/CSRoot.h"
#include "viewer/formats/MDFBlocks.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/scope/ScopeSignalForms.h"
#include "viewer/workspace/AddSignal.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

// One handler shared by all instances of the form. While it is unassigned the "Define conversion"
// button does nothing, and the handler's bool result is not looked at.
std::function<bool(TfrmCalculated& Form)> TfrmCalculated::OnDefineConversion;

namespace {

constexpr TColor kCream = RGB(255, 251, 240);
constexpr TColor kValidBorder = RGB(0, 160, 0);
constexpr TColor kInvalidBorder = RGB(255, 0, 0);
constexpr TColor kEmptyBorder = clGray;

// The order matters: the index in this list is what is stored as a signal's DataType and what
// SourceBitCount returns as Type, so entries must not be reordered on their own.
const char* const kTypeNames[] = {"64bit IEEE 754 Double", "32bit Signed Integer",
                                  "32bit Unsigned Integer", "Boolean"};
// Feeds both the keyword colouring and the parameter hints of the formula editor. The insert
// buttons carry their own captions in kFormulaButtons, so a new function has to be added in both
// places.
const char* const kFunctions[] = {"abs", "acos", "asin", "atan", "cos", "exp",
                                  "lg",  "ln",   "sin",  "sqrt", "tan"};

// The formula buttons: caption, hint and whether the caption is a function (inserted with "(").
struct TFormulaButton {
  const char* Caption;
  const char* Hint;
  bool Function;
};
const TFormulaButton kFormulaButtons[] = {
    {"<", "Lower than", false},
    {"<=", "Lower than or equal to", false},
    {">", "Greater than", false},
    {">=", "Greater than or equal to", false},
    {"=", "Equal", false},
    {"!=", "Not equal", false},
    {"and", "And", false},
    {"or", "Or", false},
    {"^", "Power", false},
    {"/", "Divide", false},
    {"+", "Plus", false},
    {"*", "Multiply", false},
    {"-", "Minus", false},
    {"sin", "Sinus", true},
    {"asin", "Arcus sinus", true},
    {"cos", "Cosinus", true},
    {"acos", "Arcus cosinus", true},
    {"tan", "Tangens", true},
    {"atan", "Arcus tangens", true},
    {"ln", "Natural logarithm", true},
    {"abs", "Absolute", true},
    {"lg", "Common logarithm", true},
    {"sqrt", "Square root", true},
    {"exp", "Exponential", true},
    {")", "Close opened function", false},
    {"))", "Close all opened function(s)", false},
    {"pi", "Pi", false},
    {"e", "Euler's number", false},
    {"g", "Gravitational acceleration", false},
};

// Rate rule of a predefined method.
enum TRateRule { rrFree, rrItemLocked, rrFixedLocked };

// The parameter labels and rate rule of each method (index = method number - 1).
struct TMethodRow {
  // Labels a row does not list are null through aggregate initialisation, and MethodChange hides
  // the edits of null labels. A row with "Input" and "Mask" therefore shows two edits and hides
  // three.
  std::array<const char*, 5> Labels;
  TRateRule Rate;
};
// The wording of a label is functional: LabelKind derives from it whether the edit is read-only,
// which buttons are enabled and how the value is checked. The position of a label is the edit
// number that SetMethod reads, so labels, their order and that switch must change together.
const TMethodRow kMethods[csMethodCount] = {
    {{"Input"}, rrFree},
    {{"Input", "Mask"}, rrItemLocked},
    {{"Input", "Mask"}, rrItemLocked},
    {{"Constant"}, rrFixedLocked},
    {{"Input", "Count"}, rrItemLocked},
    {{"Input", "Count"}, rrItemLocked},
    {{"Input"}, rrItemLocked},
    {{"Input"}, rrFree},
    {{"Input"}, rrFree},
    {{"Input 1", "Input 2", "Input 3"}, rrFree},
    {{"Input", "Count"}, rrFree},
    {{"Constant 1", "Constant 2", "Input 1", "Input 2", "Constant 3"}, rrFree},
    {{"Constant 1", "Constant 2", "Input 1", "Input 2"}, rrFree},
    {{"Constant 1", "Constant 2", "Input 1", "Input 2", "Input 3"}, rrFree},
    {{"Constant 1", "Constant 2", "Input 1", "Input 2"}, rrFree},
    {{"Input", "Constant 1", "Constant 2", "Factor"}, rrFree},
};

// Positions in cbRate, matching the order in which BuildControls adds its two entries.
enum { kRateFixed = 0, kRateItem = 1 };
constexpr Word kNumPad0 = 0x60;  // the numeric keypad's digit keys follow
// Positions in cbBitMode, matching the order in which BuildBitwisePage adds its entries. They are
// not the mode numbers given to SetMode, where per bit is 2 and masked is 1.
enum { kModePerBit = 0, kModeMask = 1 };

bool Contains(const std::string& Text, const std::string& What) {
  return Text.find(What) != std::string::npos;
}

// The kind of a parameter label ("input", "mask", "constant", "count", "factor", "time").
std::string LabelKind(const std::string& Label) {
  const std::string l = LowerCase(Label);
  for (const char* k : {"input", "mask", "constant", "count", "factor", "time"})
    if (Contains(l, k)) return k;
  return "";
}

template <class T>
T* Place(TComponent* Owner, TWinControl* Parent, const char* Name, const std::string& Caption,
         int Left, int Top, int Width, int Height) {
  auto* c = new T(Owner);
  // The name is set before the caption because in the VCL naming a control can also change its
  // caption or text; the later SetCaption then has the last word. An empty name is skipped, which
  // the formula buttons use since captions such as "<=" cannot serve as component names.
  if (*Name) c->SetName(Name);
  c->SetParent(Parent);
  c->SetCaption(Caption);
  c->SetBounds(Left, Top, Width, Height);
  return c;
}

TComboBox* PlaceList(TComponent* Owner, TWinControl* Parent, const char* Name, int Left, int Top,
                     int Width) {
  auto* c = Place<TComboBox>(Owner, Parent, Name, "", Left, Top, Width, 21);
  c->Style = csDropDownList;
  return c;
}

std::string Quoted(const std::string& Text) { return "\"" + Text + "\""; }

// The text from the 1-based position on, cut to five characters.
std::string NearText(const std::string& Text, int Position) {
  // Positions below 1 count as 1, and a position past the end gives an empty string instead of
  // letting substr throw. For "a+*b" and position 3 the result is "*b".
  const size_t from = static_cast<size_t>(std::max(Position, 1) - 1);
  return from < Text.size() ? Text.substr(from, 5) : "";
}

std::string FileNameOf(const std::string& Path) { return ExtractFileName(Path); }

}  // namespace

// Reads one to eight hex digits with an optional "0x". Mask is written only on success, so callers
// may preset a fallback and keep it on failure.
bool ReadHexMask(const std::string& Text, uint32_t& Mask) {
  std::string t = Text;
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  // The masked edit shows unfilled places as blanks, and these count as zero digits: "0x  2F"
  // reads as 0x2F, while "0x2F  " reads as 0x2F00. A completely blank mask is thus a successful
  // read of 0, which callers must reject themselves if they need a bit set.
  std::replace(t.begin(), t.end(), ' ', '0');
  // Eight digits are exactly 32 bits, so this limit also keeps the shift below from pushing digits
  // out of v.
  if (t.empty() || t.size() > 8) return false;
  uint32_t v = 0;
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v << 4 |
        static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                  ? c - '0'
                                  : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  Mask = v;
  return true;
}

TfrmCalculated::TfrmCalculated(TComponent* AOwner) : TForm(AOwner) {
  SetName("frmCalculated");
  SetCaption("Calculated signal");
  SetBorderStyle(bsDialog);
  Position = poMainFormCenter;
  BuildControls();
  // Runs after BuildControls so that the colour schema finds the controls already created.
  if (frmGlobal) frmGlobal->ApplyColorSchema(this);
  // Loading waits for the show event because EditedSignal is assigned after construction.
  OnShow = [this](TObject*) { FormShow(); };
}

// A conversion of a container belongs to it; only one the form made and no signal took yet is
// the form's to free.
void TfrmCalculated::FreeOwnConversion() {
  if (FOwnConversion && !FOwnConversion->Root) delete FOwnConversion;
  // The pointer is dropped in either case, so a conversion that already has a Root is just
  // forgotten here and stays alive in its container.
  FOwnConversion = nullptr;
}

TfrmCalculated::~TfrmCalculated() { FreeOwnConversion(); }

void TfrmCalculated::TakeOwnConversion(TcsConversion* Conversion) {
  // Handing in the conversion already held must not free it, hence the comparison. The form's own
  // conversion and a conversion source exclude each other, so taking one clears the other.
  if (FOwnConversion != Conversion) FreeOwnConversion();
  FOwnConversion = Conversion;
  FConversionSource = nullptr;
}

void TfrmCalculated::SetConversionSource(TcsData* Source) {
  // Choosing another signal as the source discards a conversion made in the form. Only the signal
  // is remembered; its conversion is looked up later, in SetNewConversion.
  FreeOwnConversion();
  FConversionSource = Source;
}

// ------------------------------------------------------------------------ building

void TfrmCalculated::BuildControls() {
  SetClientWidth(560);
  SetClientHeight(560);
  Place<TLabel>(this, this, "lblName", "Name", 8, 12, 60, 13);
  edtName = Place<TEdit>(this, this, "edtName", "", 80, 8, 200, 21);
  edtName->OnChange = [this](TObject*) { NameChange(); };
  Place<TLabel>(this, this, "lblUnits", "Units", 300, 12, 40, 13);
  edtUnits = Place<TEdit>(this, this, "edtUnits", "", 350, 8, 200, 21);
  Place<TLabel>(this, this, "lblDescription", "Description", 8, 38, 70, 13);
  memDescription = Place<TMemo>(this, this, "memDescription", "", 80, 36, 470, 60);
  // FUserDescription holds the text the user typed. Tracking is off while the program itself
  // writes to the memo, otherwise a method's fixed description would replace the user's text.
  memDescription->OnChange = [this](TObject*) {
    if (FTrackDescription) FUserDescription = memDescription->Text();
  };

  pcCalculatedType = Place<TPageControl>(this, this, "pcCalculatedType", "", 8, 104, 544, 330);
  auto sheet = [this](const char* Name, const char* Caption) {
    auto* t = new TTabSheet(this);
    t->SetName(Name);
    t->SetCaption(Caption);
    t->SetPageControl(pcCalculatedType);
    return t;
  };
  tabStandard = sheet("tabStandard", "Generic formula");
  tabCustom = sheet("tabCustom", "Predefined");
  tabBitwise = sheet("tabBitwise", "Bitwise logic");
  // A disabled tab cannot be entered. LoadEditedSignal relies on this to keep an existing signal
  // on the page of its own type.
  pcCalculatedType->OnChanging = [this](TObject*, bool& Allow) {
    Allow = pcCalculatedType->ChangingTo() && pcCalculatedType->ChangingTo()->Enabled();
  };
  pcCalculatedType->OnChange = [this](TObject*) { PageChange(); };
  BuildFormulaPage();
  BuildPredefinedPage();
  BuildBitwisePage();

  Place<TLabel>(this, this, "lblType", "Type", 8, 446, 60, 13);
  cbType = PlaceList(this, this, "cbType", 80, 442, 200);
  for (const char* t : kTypeNames) cbType->Items().Add(t);
  cbType->SetItemIndex(0);
  Place<TLabel>(this, this, "lblRate", "Rate", 8, 474, 60, 13);
  cbRate = PlaceList(this, this, "cbRate", 80, 470, 140);
  cbRate->Items().Add("Fixed rate (ms)");
  cbRate->Items().Add("Use rate from item");
  cbRate->SetItemIndex(kRateItem);
  cbRate->OnChange = [this](TObject*) { RateChange(); };
  // Shares its place with cbRateSignal; RateChange shows one of the two, depending on the rate
  // kind.
  edtRateValue = Place<TEdit>(this, this, "edtRateValue", "100", 228, 470, 80, 21);
  cbRateSignal = PlaceList(this, this, "cbRateSignal", 228, 470, 322);
  cbUseConversion =
      Place<TCheckBox>(this, this, "cbUseConversion", "Use conversion", 8, 502, 140, 17);
  cbUseConversion->OnClick = [this](TObject*) {
    btnDefineConversion->SetEnabled(cbUseConversion->Checked());
  };
  btnDefineConversion =
      Place<TButton>(this, this, "btnDefineConversion", "Define conversion", 150, 498, 130, 25);
  btnDefineConversion->SetEnabled(false);
  btnDefineConversion->OnClick = [this](TObject*) { DefineConversionClick(); };
  btnOK = Place<TButton>(this, this, "btnOK", "OK", 390, 528, 75, 25);
  btnOK->Default = true;
  // OK has no ModalResult of its own, so the form stays open when Validate fails; OkClick sets
  // mrOk after the checks. Cancel needs no checks and closes through its ModalResult.
  btnOK->OnClick = [this](TObject*) { OkClick(); };
  btnCancel = Place<TButton>(this, this, "btnCancel", "Cancel", 475, 528, 75, 25);
  btnCancel->Cancel = true;
  btnCancel->ModalResult = mrCancel;
  // Brings the visibility of the two rate editors in line with the initial choice, which is
  // possible only once both exist.
  RateChange();
}

void TfrmCalculated::BuildFormulaPage() {
  FormulaStyler = new packs::TAdvCustomMemoStyler(this);
  FormulaStyler->SetName("FormulaStyler");
  const TFontStyles bold{fsBold};
  std::vector<std::string> functions(std::begin(kFunctions), std::end(kFunctions));
  FormulaStyler->Groups = {
      {"Keywords", functions, "", "", "", RGB(0, 128, 0), {}},
      {"Item Variable", {}, "", "{", "}", RGB(128, 0, 128), bold},
      {"Double Quote", {}, "", "\"", "\"", RGB(0, 0, 255), {}},
      {"Symbols Delimiters", {}, " ()-+*/^", "", "", RGB(255, 0, 0), {}},
      {"Bitwise operators",
       {"!=", "<", "<=", "=", ">", ">=", "and", "false", "not", "or", "true"},
       "",
       "",
       "",
       RGB(183, 91, 0),
       {}},
      {"Other Variables", {"t", "x", "y", "z"}, "", "", "", RGB(128, 0, 128), bold},
      {"Constants", {"e", "g", "pi"}, "", "", "", RGB(0, 0, 128), bold},
  };
  FormulaStyler->NumberColor = RGB(0, 0, 128);
  FormulaStyler->NumberStyle = bold;
  FormulaStyler->CommentColor = RGB(0, 0, 128);
  FormulaStyler->CommentStyle = TFontStyles{fsItalic};
  for (const char* f : kFunctions)
    FormulaStyler->Hints.push_back({f, std::string(f) + "(value: Double);"});

  edtFormula = Place<packs::TAdvMemo>(this, tabStandard, "edtFormula", "", 4, 4, 530, 150);
  edtFormula->SyntaxStyles = FormulaStyler;
  edtFormula->Gutter = false;
  edtFormula->WordWrap = false;
  edtFormula->TabSize = 2;
  edtFormula->BkColor = kCream;
  edtFormula->SetColor(kCream);
  edtFormula->Font().SetName("Courier New");
  edtFormula->Font().SetColor(clBlack);
  edtFormula->BorderColor = kEmptyBorder;
  edtFormula->OnChange = [this](TObject*) { FormulaChange(); };
  edtFormula->OnKeyUp = [this](TObject*, Word&, TShiftState) { LimitCaret(); };
  edtFormula->OnClick = [this](TObject*) { LimitCaret(); };

  int x = 4, y = 160;
  for (const TFormulaButton& b : kFormulaButtons) {
    auto* btn = Place<TButton>(this, tabStandard, "", b.Caption, x, y, 40, 22);
    btn->Hint = b.Hint;
    btn->ShowHint = true;
    const std::string caption = b.Caption;
    const bool function = b.Function;
    btn->OnClick = [this, caption, function](TObject*) { InsertIntoFormula(caption, function); };
    x += 42;
    // Buttons are 42 apart starting at 4, so the twelfth moves x to 508 and starts a new row. The
    // 29 buttons fill two rows of twelve plus five, which leaves x at 214 and y at 208 for the
    // buttons created next.
    if (x > 500) {
      x = 4;
      y += 24;
    }
  }
  btnTimeFormula = Place<TButton>(this, tabStandard, "btnTimeFormula", "t", x, y, 40, 22);
  btnTimeFormula->Hint = "Measure time";
  // Hidden, which is why the browse button can be placed at the same position. Showing it would
  // need a place of its own.
  btnTimeFormula->SetVisible(false);
  btnTimeFormula->OnClick = [this](TObject*) { InsertIntoFormula("t", false); };
  btnBrowseFormula = Place<TButton>(this, tabStandard, "btnBrowseFormula", "...", x, y, 40, 22);
  btnBrowseFormula->Hint = "Browse for items";
  btnBrowseFormula->ShowHint = true;
  btnBrowseFormula->OnClick = [this](TObject*) { InsertIntoFormula("...", false); };
  btnCheckSyntax = Place<TButton>(this, tabStandard, "btnCheckSyntax", "", x + 42, y, 40, 22);
  btnCheckSyntax->Hint = "Check syntax";
  btnCheckSyntax->ShowHint = true;
  btnCheckSyntax->OnClick = [this](TObject*) { CheckSyntaxClick(); };
}

void TfrmCalculated::BuildPredefinedPage() {
  Place<TLabel>(this, tabCustom, "lblMethod", "Method", 4, 8, 80, 13);
  cbMethod = PlaceList(this, tabCustom, "cbMethod", 100, 4, 200);
  for (const char* n : csMethodNames) cbMethod->Items().Add(n);
  cbMethod->SetItemIndex(0);
  cbMethod->OnChange = [this](TObject*) { MethodChange(); };
  for (int i = 0; i < 5; ++i) {
    const std::string n = IntToStr(i + 1);
    lblInputs[i] =
        Place<TLabel>(this, tabCustom, ("lblInput" + n).c_str(), "", 4, 40 + i * 28, 90, 13);
    edtInputs[i] =
        Place<TEdit>(this, tabCustom, ("edtInput" + n).c_str(), "", 100, 36 + i * 28, 360, 21);
    // The handler captures the pointer by value, so each edit reports itself to ParameterEntered
    // and not whatever the loop variable holds later.
    TEdit* e = edtInputs[i];
    e->OnEnter = [this, e](TObject*) { ParameterEntered(e); };
  }
  edtInput1 = edtInputs[0];
  edtInput2 = edtInputs[1];
  edtInput3 = edtInputs[2];
  edtInput4 = edtInputs[3];
  edtInput5 = edtInputs[4];
  auto button = [this](const char* Name, const char* Caption, int Left, const char* Hint) {
    auto* b = Place<TButton>(this, tabCustom, Name, Caption, Left, 180, 40, 22);
    b->Hint = Hint;
    b->ShowHint = *Hint != 0;
    const std::string caption = Caption;
    b->OnClick = [this, caption](TObject*) { PredefinedButton(caption); };
    return b;
  };
  btnPi = button("btnPi", "pi", 100, "Pi");
  btnE = button("btnE", "e", 142, "Euler's number");
  btnG = button("btnG", "g", 184, "Gravitational acceleration");
  btnTimeCustom = button("btnTimeCustom", "t", 226, "Measure time");
  btnTimeCustom->SetVisible(false);
  btnBrowseCustom = button("btnBrowseCustom", "...", 268, "Browse for items");
  for (TButton* b : {btnPi, btnE, btnG}) b->SetEnabled(false);
}

void TfrmCalculated::BuildBitwisePage() {
  Place<TLabel>(this, tabBitwise, "lblSignal", "Signal name", 4, 8, 80, 13);
  edtSignal = Place<TEdit>(this, tabBitwise, "edtSignal", "", 100, 4, 360, 21);
  // Read-only because the text must be a reference in the form BrowseForItem builds; the handler
  // below is the way the user changes it.
  edtSignal->ReadOnly = true;
  btnBrowseBitwise = Place<TButton>(this, tabBitwise, "btnBrowseBitwise", "...", 466, 4, 40, 22);
  btnBrowseBitwise->Hint = "Browse for items";
  btnBrowseBitwise->OnClick = [this](TObject*) {
    const std::string ref = BrowseForItem();
    if (ref.empty()) return;
    edtSignal->SetText(ref);
    // A newly picked source starts with no bits ticked, hence the true. The rate list follows
    // afterwards because on this page it is filled from edtSignal.
    SignalChange(true);
    UpdateRateSignals();
  };
  Place<TLabel>(this, tabBitwise, "lblBitMode", "Type", 4, 36, 80, 13);
  cbBitMode = PlaceList(this, tabBitwise, "cbBitMode", 100, 32, 160);
  cbBitMode->Items().Add("Signal per bit");
  cbBitMode->Items().Add("Bitmasked signal");
  cbBitMode->SetItemIndex(kModeMask);
  cbBitMode->OnChange = [this](TObject*) { BitModeChange(); };
  Place<TLabel>(this, tabBitwise, "lblMask", "Mask", 280, 36, 40, 13);
  edtMask = Place<TMaskEdit>(this, tabBitwise, "edtMask", "", 330, 32, 100, 21);
  edtMask->SetEditMask("\\0\\xAAAAAAAA;1;0");
  edtMask->MaxLength = 10;
  edtMask->CharCase = ecUpperCase;
  edtMask->SetText("0x        ");
  // BitClick writes this text too; the flag keeps that write from being turned back into check box
  // changes.
  edtMask->OnChange = [this](TObject*) {
    if (FMaskEvents) MaskChange();
  };
  edtMask->OnKeyDown = [](TObject*, Word& Key, TShiftState) {
    // Virtual key codes of digits and letters equal the upper-case ASCII characters, so this
    // covers both letter cases. Setting Key to 0 swallows the key; the left and right arrows,
    // backspace and delete remain usable for editing.
    const bool digit = (Key >= '0' && Key <= '9') || (Key >= 'A' && Key <= 'F') ||
                       (Key >= kNumPad0 && Key <= kNumPad0 + 9);
    const bool edit = Key == VK_LEFT || Key == VK_RIGHT || Key == VK_BACK || Key == VK_DELETE;
    if (!digit && !edit) Key = 0;
  };
  edtMask->OnKeyPress = [this](TObject*, char& Key) {
    if (Key == '\b') return;
    if (!std::isxdigit(static_cast<unsigned char>(Key))) {
      Key = 0;
      return;
    }
    // The mask's places are all filled: a digit typed overwrites the one at the caret.
    const int at = std::max(edtMask->SelStart(), 2);
    if (edtMask->SelLength() == 0 && at < static_cast<int>(edtMask->Text().size())) {
      edtMask->SetSelStart(at);
      edtMask->SetSelLength(1);
    }
  };
  gbBits = Place<TGroupBox>(this, tabBitwise, "gbBits", "Signal bits", 4, 64, 530, 160);
  for (int i = 0; i < 32; ++i) {
    cbBits[i] = Place<TCheckBox>(this, gbBits, ("cbBit" + IntToStr(i)).c_str(),
                                 "Bit " + IntToStr(i), 8 + (i % 8) * 64, 20 + (i / 8) * 32, 60, 17);
    cbBits[i]->SetEnabled(false);
    cbBits[i]->OnClick = [this](TObject*) {
      if (FBitEvents) BitClick();
    };
  }
}

// ------------------------------------------------------------------------ common behaviour

void TfrmCalculated::FormShow() {
  // Each showing starts on the formula page with its state set up by PageChange; an edited signal
  // then switches to its own page.
  pcCalculatedType->SetActivePageIndex(0);
  PageChange();
  if (EditedSignal) LoadEditedSignal();
}

void TfrmCalculated::NameChange() {
  const std::string name = Trim(edtName->Text());
  SetCaption(name.empty() ? "Calculated signal" : "Calculated signal [" + name + "]");
}

// Applies the rules of the active page to the shared controls below the tabs. It is also called
// directly when the form is shown and when a signal is loaded, so it must give the same result
// when run repeatedly.
void TfrmCalculated::PageChange() {
  TTabSheet* page = pcCalculatedType->ActivePage();
  cbType->SetEnabled(page == tabStandard);
  const bool predefined = page == tabCustom;
  memDescription->ReadOnly = predefined;
  memDescription->SetColor(predefined ? Color() : clWhite);
  // The memo shows the method's fixed text here, with tracking off so that FUserDescription
  // survives. Leaving the page writes the user's text back and only then turns tracking on again.
  if (predefined) {
    FTrackDescription = false;
    MethodChange();
  } else {
    FTrackDescription = false;
    memDescription->SetText(FUserDescription);
    FTrackDescription = true;
  }
  // A bitwise signal takes its rate from its source signal, so the rate kind is forced and locked.
  // On the formula page it is unlocked again, since this page or a method may have locked it.
  if (page == tabBitwise) {
    cbRate->SetItemIndex(kRateItem);
    RateChange();
    cbRate->SetEnabled(false);
    SignalChange(false);
  } else if (page == tabStandard) {
    cbRate->SetEnabled(true);
  }
  UpdateRateSignals();
}

// Inserts at the caret with a separating blank where needed: "sin" after "2 *" becomes " sin(",
// while after "(" or "^" no blank is added. A closing bracket or a power sign also follows without
// one.
void TfrmCalculated::InsertIntoFormula(const std::string& Caption, bool Function) {
  std::string text = Trim(Caption);
  if (text == "...") {
    const std::string ref = BrowseForItem();
    if (ref.empty()) return;
    // Braces mark an item reference inside a formula; UpdateRateSignals looks for them to find the
    // signals used.
    text = "{" + ref + "}";
  } else if (text == "))") {
    // Closes whatever is still open: with "sin(cos(1" in the editor two brackets are inserted.
    text = std::string(static_cast<size_t>(OpenFunctionCount()), ')');
  }
  const int pos = edtFormula->SelStart();
  const std::string& all = edtFormula->Text();
  const char before = pos > 0 && pos <= static_cast<int>(all.size()) ? all[pos - 1] : 0;
  if (pos != 0 && before != '(' && before != '^' &&
      !(text.size() && (text[0] == ')' || text[0] == '^')))
    text = " " + text;
  if (Function) text += "(";
  edtFormula->SetSelText(text);
  edtFormula->SetSelStart(pos + static_cast<int>(text.size()));
  edtFormula->SetSelLength(0);
  edtFormula->SetFocus();
}

// Counts over the whole text, not just up to the caret. A closing bracket without an opening one
// is ignored and does not push the count below zero, so ")(" counts as one open.
int TfrmCalculated::OpenFunctionCount() const {
  int n = 0;
  for (char c : edtFormula->Text()) {
    if (c == '(') ++n;
    if (c == ')' && n > 0) --n;
  }
  return n;
}

// Keeps the caret from wandering into the blank area behind a line, while leaving room for one
// blank. On a line "ab" followed by spaces a caret at column 10 goes back to 3.
void TfrmCalculated::LimitCaret() {
  TPoint p = edtFormula->CaretPos();
  if (p.Y < 0 || p.Y >= edtFormula->Lines().Count()) return;
  const int limit = static_cast<int>(TrimRight(edtFormula->Lines()[p.Y]).size());
  if (p.X > limit + 1) {
    p.X = limit + 1;
    edtFormula->SetCaretPos(p);
  }
}

namespace {
// The formula check: 0 or less valid, else the 1-based error position and the parser's text.
int CheckFormula(const std::string& Text, std::string* Error = nullptr) {
  TcsDataFormula f(frmGlobal ? frmGlobal->CCSReader : nullptr, nullptr);
  f.Expression = Text;
  const int r = f.CheckExpression();
  if (Error) *Error = f.ErrorText;
  return r;
}
}  // namespace

void TfrmCalculated::FormulaChange() {
  const std::string text = Trim(edtFormula->Text());
  if (text.empty()) {
    edtFormula->BorderColor = kEmptyBorder;
  } else {
    edtFormula->BorderColor = CheckFormula(text) <= 0 ? kValidBorder : kInvalidBorder;
    UpdateRateSignals();
  }
}

void TfrmCalculated::CheckSyntaxClick() {
  const std::string text = Trim(edtFormula->Text());
  if (text.empty()) {
    MessageDlg("Please define a formula!", mtWarning, TMsgDlgButtons{mbOK}, 0);
    return;
  }
  std::string error;
  const int r = CheckFormula(text, &error);
  if (r <= 0) {
    MessageDlg("The formula syntax is in correct condition.", mtInformation, TMsgDlgButtons{mbOK},
               0);
    return;
  }
  MessageDlg(error + " Checking failed near " + Quoted(Trim(NearText(text, r))), mtWarning,
             TMsgDlgButtons{mbOK}, 0);
  edtFormula->SetSelStart(r - 1);
  edtFormula->SetSelLength(0);
}

// Lets the user pick one item and returns it as a reference text, or an empty string when
// cancelled or nothing usable is focused. An MDF channel gives "drive.mdf|Speed", a recorded
// signal with handle 26 gives "log.yvd|001A|Speed", and a calculated signal gives just its name.
// The files are named without their folder, and SourceBitCount compares them the same way.
std::string TfrmCalculated::BrowseForItem() {
  std::unique_ptr<TfrmAddSignal> f(new TfrmAddSignal(this));
  f->SetSingleMode(true);
  f->PreselectFileName = PreselectFileName;
  f->AllowTemplates = false;
  f->OnLoadFile = OnLoadFile;
  if (f->ShowModal() != mrOk) return "";
  TObject* o = f->FocusedItem();
  if (auto* c = dynamic_cast<TmdfCN*>(o))
    return c->Root ? FileNameOf(c->Root->FileName) + "|" + c->Name : "";
  if (auto* s = dynamic_cast<TyvdSignal*>(o))
    return s->Root ? FileNameOf(s->Root->SourceFileName) + "|" + IntToHex(s->GetItemHandle(), 4) +
                         "|" + s->Name
                   : "";
  if (auto* d = dynamic_cast<TcsData*>(o)) return d->Name;
  return "";
}

void TfrmCalculated::RateChange() {
  const bool fixed = cbRate->ItemIndex() == kRateFixed;
  edtRateValue->SetVisible(fixed);
  cbRateSignal->SetVisible(!fixed);
}

// Rebuilds the list of signals whose rate can be used from the references on the active page. The
// box shows signal names while FRateReferences holds the full references at the same index, so
// both lists must be cleared and extended together; SetRate depends on that.
void TfrmCalculated::UpdateRateSignals() {
  const int sel = cbRateSignal->ItemIndex();
  const std::string keep = sel >= 0 ? std::string(cbRateSignal->Items()[sel]) : "";
  cbRateSignal->Items().Clear();
  FRateReferences.clear();
  std::vector<std::string> refs;
  TTabSheet* page = pcCalculatedType->ActivePage();
  if (page == tabStandard) {
    const std::string& f = edtFormula->Text();
    // Collects the text between braces: "{a.mdf|S}+{T}" gives "a.mdf|S" and "T". An opening brace
    // without its closing one, as while typing, ends the search.
    for (size_t open = f.find('{'); open != std::string::npos; open = f.find('{', open + 1)) {
      const size_t close = f.find('}', open + 1);
      if (close == std::string::npos) break;
      refs.push_back(f.substr(open + 1, close - open - 1));
      open = close;
    }
  } else if (page == tabCustom) {
    for (TEdit* e : edtInputs)
      if (e->Visible() && e->ReadOnly && !e->Text().empty()) refs.push_back(e->Text());
  } else if (page == tabBitwise) {
    refs.push_back(edtSignal->Text());
  }
  for (const std::string& r : refs) {
    // References that cannot be parsed are left out of both lists, which keeps their indexes
    // equal.
    auto item = TCCSReader::NewItemRecord(r);
    if (!item) continue;
    cbRateSignal->Items().Add(item->SignalName);
    FRateReferences.push_back(r);
  }
  // The earlier choice is kept by name if it is still offered; otherwise the first entry is
  // chosen, or none when the list is empty, which ValidateRate then rejects.
  const int again = keep.empty() ? -1 : cbRateSignal->Items().IndexOf(keep);
  cbRateSignal->SetItemIndex(again >= 0 ? again : (cbRateSignal->Items().Count() ? 0 : -1));
}

void TfrmCalculated::DefineConversionClick() {
  if (OnDefineConversion) OnDefineConversion(*this);
}

void TfrmCalculated::Warn(const std::string& Text, TWinControl* Focus) {
  MessageDlg(Text, mtWarning, TMsgDlgButtons{mbOK}, 0);
  if (Focus && Focus->CanFocus()) Focus->SetFocus();
}

void TfrmCalculated::OkClick() {
  if (Validate()) SetModalResult(mrOk);
}

// Stops at the first problem, tells the user and moves the focus there. The code that builds the
// signal relies on these checks and falls back to default values without a message.
bool TfrmCalculated::Validate() {
  const std::string name = Trim(edtName->Text());
  if (name.empty()) {
    // Kept as the program spells it.
    Warn("Invalud signal name!", edtName);
    return false;
  }
  TcsRoot* root = frmGlobal ? frmGlobal->CCSReader->GetDefaultRoot() : nullptr;
  // Checked for new signals only, because an edited signal would find its own name in the
  // container.
  if (!EditedSignal && root && root->FindSignalByName(name)) {
    Warn("Signal named " + Quoted(name) + " already exist!", edtName);
    return false;
  }
  if (cbUseConversion->Checked() && !FOwnConversion && !FConversionSource) {
    Warn("Conversion is not defined!", btnDefineConversion);
    return false;
  }
  TTabSheet* page = pcCalculatedType->ActivePage();
  if (page == tabStandard) {
    const std::string f = Trim(edtFormula->Text());
    if (f.empty()) {
      Warn("Please define a formula!", edtFormula);
      return false;
    }
    const int r = CheckFormula(f);
    if (r > 0) {
      Warn("Invalid operation at " + Quoted(NearText(f, r)), edtFormula);
      return false;
    }
  } else if (page == tabCustom) {
    if (!ValidatePredefined()) return false;
  } else if (page == tabBitwise) {
    uint32_t mask = 0;
    if (edtSignal->Text().empty()) {
      Warn("Signal source is not defined!", edtSignal);
      return false;
    }
    // Blank places read as zeros, so an untouched mask arrives here as 0 and has to be refused
    // separately.
    if (!ReadHexMask(edtMask->Text(), mask) || mask == 0) {
      Warn("Mask is not defined!", edtMask);
      return false;
    }
  }
  return ValidateRate();
}

bool TfrmCalculated::ValidateRate() {
  edtRateValue->SetText(Trim(edtRateValue->Text()));
  if (cbRate->ItemIndex() == kRateFixed) {
    // A rate of 0 or below would leave the signal's time base standing still.
    int32_t rate = 0;
    if (!TryStrToInt(edtRateValue->Text(), rate) || rate <= 0) {
      Warn("Invalid signal rate!", edtRateValue);
      return false;
    }
  } else if (cbRateSignal->ItemIndex() < 0) {
    Warn("Invalid signal rate!", cbRateSignal);
    return false;
  }
  return true;
}

void TfrmCalculated::SetRate(TcsData& Signal) const {
  if (cbRate->ItemIndex() == kRateFixed) {
    Signal.SetRate(StrToIntDef(edtRateValue->Text(), 0));
    // An empty RateSource is what marks a fixed rate; LoadEditedSignal decides by it which rate
    // kind to show.
    Signal.RateSource.clear();
  } else {
    const int i = cbRateSignal->ItemIndex();
    if (i >= 0 && i < static_cast<int>(FRateReferences.size()))
      Signal.RateSource = FRateReferences[static_cast<size_t>(i)];
  }
}

void TfrmCalculated::SetCommonFields(TcsData& Signal) {
  Signal.Name = Trim(edtName->Text());
  Signal.Units = edtUnits->Text();
  SetRate(Signal);
}

// Gives the signal the conversion chosen in the form, if the box is ticked. A conversion made in
// the form is handed to the signal's container; one taken from another signal is shared within the
// same container and cloned for a different one, so that no container points into another.
void TfrmCalculated::SetNewConversion(TcsData& Signal) {
  if (!cbUseConversion->Checked()) return;
  // A conversion belongs to the container of the signal that uses it.
  auto adopt = [&Signal](TcsConversion* C) {
    // The search prevents a conversion already in the container from being added a second time.
    if (Signal.Root && std::find(Signal.Root->Conversions.begin(), Signal.Root->Conversions.end(),
                                 C) == Signal.Root->Conversions.end())
      Signal.Root->AppendConversion(C);
    Signal.Conversion = C;
  };
  // When an edited signal still has its own conversion this branch is skipped, and there is
  // nothing to hand over.
  if (FOwnConversion && FOwnConversion != Signal.Conversion) {
    adopt(FOwnConversion);
    // The signal now has the conversion, so the form must let go of it or the destructor could
    // free it.
    FOwnConversion = nullptr;
  } else if (FConversionSource && FConversionSource->Conversion) {
    if (FConversionSource->Root == Signal.Root)
      Signal.Conversion = FConversionSource->Conversion;
    else
      adopt(FConversionSource->Conversion->Clone().release());
  }
}

// Builds a new signal of the type that belongs to the active page. It does no checking and is
// meant to follow a ShowModal that ended with OK.
TcsData* TfrmCalculated::CreateCalculatedSignal(TcsRoot* Root) {
  TCCSReader* reader = Root ? Root->Reader : nullptr;
  TTabSheet* page = pcCalculatedType->ActivePage();
  if (page == tabCustom) {
    auto* s = new TcsDataCustom(reader, Root);
    SetCommonFields(*s);
    SetNewConversion(*s);
    SetMethod(*s);
    return s;
  }
  if (page == tabBitwise) {
    auto* s = new TcsDataBitwise(reader, Root);
    SetCommonFields(*s);
    s->Description = memDescription->Text();
    // The source signal sets the pace here, so the values from SetCommonFields are overridden: the
    // rate becomes -1 and the rate source is the signal being masked.
    s->SetRate(-1);
    s->RateSource = edtSignal->Text();
    SetNewConversion(*s);
    uint32_t mask = 0xFFFFFFFFu;
    if (!ReadHexMask(edtMask->Text(), mask)) mask = 0xFFFFFFFFu;
    s->SetMode(cbBitMode->ItemIndex() == kModePerBit ? 2 : 1, edtSignal->Text(), mask);
    return s;
  }
  auto* s = new TcsDataFormula(reader, Root);
  SetCommonFields(*s);
  s->DataType = static_cast<uint8_t>(std::max(cbType->ItemIndex(), 0));
  s->Description = memDescription->Text();
  SetNewConversion(*s);
  // The expression must be in place before Compile, which works on it.
  s->Expression = Trim(edtFormula->Text());
  s->Compile();
  return s;
}

// Writes the controls back into EditedSignal and does nothing when there is none. The branch
// follows the object's actual type and not the active page, since an existing object cannot change
// its class.
void TfrmCalculated::ApplyToCalculatedSignal() {
  TcsData* s = EditedSignal;
  if (!s) return;
  s->Name = Trim(edtName->Text());
  s->Units = edtUnits->Text();
  SetRate(*s);
  // Only the signal's link is cleared; the conversion itself is not deleted here.
  if (!cbUseConversion->Checked())
    s->Conversion = nullptr;
  else
    SetNewConversion(*s);
  if (auto* f = dynamic_cast<TcsDataFormula*>(s)) {
    f->DataType = static_cast<uint8_t>(std::max(cbType->ItemIndex(), 0));
    f->Description = memDescription->Text();
    f->Expression = Trim(edtFormula->Text());
    f->Compile();
  } else if (auto* c = dynamic_cast<TcsDataCustom*>(s)) {
    c->SetMethodId(0);
    SetMethod(*c);
  } else if (auto* b = dynamic_cast<TcsDataBitwise*>(s)) {
    b->Description = memDescription->Text();
    uint32_t mask = 0xFFFFFFFFu;
    if (!ReadHexMask(edtMask->Text(), mask)) mask = 0xFFFFFFFFu;
    b->SetMode(cbBitMode->ItemIndex() == kModePerBit ? 2 : 1, edtSignal->Text(), mask);
  }
  // The rate source and the inputs were just set as texts or references, so they are resolved
  // again after the fields are complete.
  s->ResolveRateSource();
  if (s->Root) s->Root->ResolveInputs(false);
  s->Modified = true;
}

// Fills the form from EditedSignal. In each branch PageChange comes before the page's own values,
// because it resets shared controls and, for a new method, empties the parameter edits.
void TfrmCalculated::LoadEditedSignal() {
  TcsData* s = EditedSignal;
  edtName->SetText(s->Name);
  edtUnits->SetText(s->Units);
  cbType->SetItemIndex(s->DataType);
  // Set before PageChange, which copies this text into the memo on the formula and bitwise pages
  // and would otherwise bring back an older description.
  FUserDescription = s->Description;
  memDescription->SetText(s->Description);
  TTabSheet* page = tabStandard;
  if (dynamic_cast<TcsDataCustom*>(s)) page = tabCustom;
  if (dynamic_cast<TcsDataBitwise*>(s)) page = tabBitwise;
  for (TTabSheet* t : {tabStandard, tabCustom, tabBitwise}) t->SetEnabled(t == page);
  pcCalculatedType->SetActivePage(page);
  if (auto* f = dynamic_cast<TcsDataFormula*>(s)) {
    PageChange();
    edtFormula->SetText(f->Expression);
  } else if (auto* c = dynamic_cast<TcsDataCustom*>(s)) {
    // MethodId counts from 1 and the list from 0; an id of 0 is shown as the first method. The
    // index must be set before PageChange so that the labels and edits of the right method appear
    // before the texts are filled in.
    cbMethod->SetItemIndex(std::max(static_cast<int>(c->MethodId) - 1, 0));
    PageChange();
    std::vector<std::string> texts;
    c->GetParameterTexts(texts);
    for (size_t i = 0; i < texts.size() && i < edtInputs.size(); ++i)
      edtInputs[i]->SetText(texts[i]);
  } else if (auto* b = dynamic_cast<TcsDataBitwise*>(s)) {
    PageChange();
    cbBitMode->SetItemIndex(b->Mode == 2 ? kModePerBit : kModeMask);
    BitModeChange();
    edtSignal->SetText(b->InputText);
    // Sets the number of usable bits and the width of the mask edit for this source. It also
    // writes a mask taken from the check boxes, so the stored mask has to be put in afterwards.
    SignalChange(false);
    int type = 0;
    const int bits = SourceBitCount(b->RateSource.empty() ? b->InputText : b->RateSource, type);
    if (TCCSReader::NewItemRecord(b->RateSource.empty() ? b->InputText : b->RateSource)) {
      const int digits = std::max((std::max(bits, 1) + 3) / 4, 1);
      // The mask is cut to the source's width and shown with one hex digit per four bits: 12 bits
      // give three digits, so 0x21 appears as "0x021". Width 32 is handled apart because shifting
      // a 32-bit value by 32 is undefined in C++.
      edtMask->SetText("0x" +
                       IntToHex(b->Mask & (bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1), digits));
    }
  }
  // The references are on the page only now, so the rate list has to be rebuilt before the stored
  // rate source can be looked up in it.
  UpdateRateSignals();
  if (!s->RateSource.empty()) {
    cbRate->SetItemIndex(kRateItem);
    auto item = TCCSReader::NewItemRecord(s->RateSource);
    const int i = item ? cbRateSignal->Items().IndexOf(item->SignalName) : -1;
    if (i >= 0) cbRateSignal->SetItemIndex(i);
  } else {
    cbRate->SetItemIndex(kRateFixed);
    edtRateValue->SetText(IntToStr(s->GetRate()));
  }
  RateChange();
  // Makes Validate see a defined conversion. As it equals the signal's own, SetNewConversion does
  // not adopt it again, and FreeOwnConversion spares it as long as it has a Root.
  FOwnConversion = s->Conversion;
  cbUseConversion->SetChecked(s->Conversion != nullptr);
  btnDefineConversion->SetEnabled(cbUseConversion->Checked());
}

// ------------------------------------------------------------------------ predefined page

void TfrmCalculated::MethodChange() {
  const int index = cbMethod->ItemIndex();
  if (index < 0 || index >= csMethodCount) return;
  cbType->SetItemIndex(csMethodDataTypes[static_cast<size_t>(index)]);
  memDescription->SetText(csMethodDescriptions[static_cast<size_t>(index)]);
  const TMethodRow& row = kMethods[index];
  // Texts are emptied only when the method really differs, so switching to another tab and back
  // keeps what the user entered.
  if (index != FLastMethod) {
    for (size_t i = 0; i < edtInputs.size(); ++i) {
      const char* label = row.Labels[i];
      edtInputs[i]->SetVisible(label != nullptr);
      lblInputs[i]->SetVisible(label != nullptr);
      if (!label) continue;
      lblInputs[i]->SetCaption(label);
      edtInputs[i]->SetText("");
      edtInputs[i]->ReadOnly = LabelKind(label) == "input";
    }
  }
  FLastMethod = index;
  // Makes the first parameter the target of the insert buttons, as the previous target may be
  // hidden now.
  ParameterEntered(edtInputs[0]);
  if (row.Rate == rrItemLocked) {
    cbRate->SetItemIndex(kRateItem);
    cbRate->SetEnabled(false);
  } else if (row.Rate == rrFixedLocked) {
    cbRate->SetItemIndex(kRateFixed);
    cbRate->SetEnabled(false);
  } else {
    cbRate->SetEnabled(true);
  }
  RateChange();
  UpdateRateSignals();
}

// Remembers the edit that PredefinedButton writes to and enables the buttons that suit its label.
// Edit must be one of the five in edtInputs, because its position there selects the label.
void TfrmCalculated::ParameterEntered(TEdit* Edit) {
  FCurrentEdit = Edit;
  const int i =
      static_cast<int>(std::find(edtInputs.begin(), edtInputs.end(), Edit) - edtInputs.begin());
  const std::string kind = LabelKind(lblInputs[static_cast<size_t>(i)]->Caption());
  const bool constants = kind == "constant" || kind == "factor";
  for (TButton* b : {btnPi, btnE, btnG}) b->SetEnabled(constants);
  btnBrowseCustom->SetEnabled(kind == "input");
  btnTimeCustom->SetEnabled(kind == "time");
}

void TfrmCalculated::PredefinedButton(const std::string& Caption) {
  if (!FCurrentEdit) return;
  if (Caption == "...") {
    const std::string ref = BrowseForItem();
    if (ref.empty()) return;
    // A reference replaces the content, while the constants below are appended: "2 *" and the pi
    // button give "2 * pi".
    FCurrentEdit->SetText(ref);
    UpdateRateSignals();
  } else {
    std::string t = FCurrentEdit->Text();
    if (!t.empty() && t.back() != ' ') t += " ";
    FCurrentEdit->SetText(t + Caption);
  }
  FCurrentEdit->SetFocus();
  FCurrentEdit->SetSelStart(static_cast<int>(FCurrentEdit->Text().size()));
}

// Checks the visible parameters by the kind of their label and stores them trimmed, so that
// SetMethod later reads the same texts that were checked.
bool TfrmCalculated::ValidatePredefined() {
  for (size_t i = 0; i < edtInputs.size(); ++i) {
    TEdit* e = edtInputs[i];
    if (!e->Visible()) continue;
    e->SetText(Trim(e->Text()));
    const std::string label = lblInputs[i]->Caption();
    const std::string kind = LabelKind(label);
    const std::string& t = e->Text();
    const std::string invalid = "The value of " + Quoted(label) + " is invalid!";
    bool ok = true;
    if (kind == "input") {
      ok = !t.empty();
    } else if (kind == "mask") {
      // The mask reads with or without the "0x" a loaded signal shows.
      uint32_t m = 0;
      // ReadHexMask would take blanks for zeros, so a text like "F F" is excluded by the search
      // for a blank. A mask of 0 is refused as well.
      ok = ReadHexMask(t, m) && m != 0 && t.find(' ') == std::string::npos;
    } else if (kind == "constant") {
      if (t.empty()) {
        MessageDlg("The value of " + Quoted(label) + " is missing!", mtError, TMsgDlgButtons{mbOK},
                   0);
        e->SetFocus();
        return false;
      }
      // A constant may be an expression but must not depend on an item, hence the search for the
      // brace that opens a reference.
      if (CheckFormula(t) > 0 || Contains(t, "{")) {
        Warn("The value of " + Quoted(label) + " is invalid", e);
        return false;
      }
    } else if (kind == "count") {
      int32_t n = 0;
      ok = TryStrToInt(t, n) && n > 0;
    } else if (kind == "factor") {
      double f = 0;
      ok = TryStrToFloat(t, f);
    }
    if (!ok) {
      MessageDlg(invalid, mtError, TMsgDlgButtons{mbOK}, 0);
      e->SetFocus();
      return false;
    }
  }
  return true;
}

// Calculates through a temporary formula, so a constant can be written as an expression such as "2
// * pi". The text should have passed ValidatePredefined first.
double TfrmCalculated::EvaluateConstant(const std::string& Text) {
  TcsDataFormula f(frmGlobal ? frmGlobal->CCSReader : nullptr, nullptr);
  f.Expression = Text;
  f.Compile();
  return f.Calculate();
}

// Passes the parameter texts to the setter of the chosen method. The helpers take the edit number
// from 1 to 5 as shown on the page; unreadable masks become all ones and unreadable counts 0,
// which matters only if validation was skipped.
void TfrmCalculated::SetMethod(TcsDataCustom& Signal) const {
  auto text = [this](int Edit) {
    return std::string(edtInputs[static_cast<size_t>(Edit - 1)]->Text());
  };
  auto in = [&text](int Edit) { return TCCSReader::NewItemRecord(text(Edit)); };
  auto constant = [&text](int Edit) { return EvaluateConstant(text(Edit)); };
  auto mask = [&text](int Edit) {
    uint32_t m = 0xFFFFFFFFu;
    if (!ReadHexMask(text(Edit), m)) m = 0xFFFFFFFFu;
    return m;
  };
  auto count = [&text](int Edit) { return static_cast<int32_t>(StrToIntDef(text(Edit), 0)); };
  switch (cbMethod->ItemIndex() + 1) {
    case csmAverage:
      Signal.SetMethodAverage(in(1));
      break;
    case csmBinaryAND:
      Signal.SetMethodBinaryAND(in(1), mask(2));
      break;
    case csmBinaryXOR:
      Signal.SetMethodBinaryXOR(in(1), mask(2));
      break;
    case csmConst:
      Signal.SetMethodConst(constant(1));
      break;
    case csmDelta:
      Signal.SetMethodDelta(in(1), count(2));
      break;
    case csmGradient:
      Signal.SetMethodGradient(in(1), count(2));
      break;
    case csmIntegral:
      Signal.SetMethodIntegral(in(1));
      break;
    case csmMaximum:
      Signal.SetMethodMaximum(in(1));
      break;
    case csmMinimum:
      Signal.SetMethodMinimum(in(1));
      break;
    case csmMultiplex:
      Signal.SetMethodMultiplex(in(1), in(2), in(3));
      break;
    case csmPhaseShift:
      Signal.SetMethodPhaseShift(in(1), count(2));
      break;
    case csmThreshold1:
      // The page asks for the constants first, but the setter takes the inputs first: edits 3 and
      // 4 are the inputs, 1 and 2 the first constants and 5 the last one. The other threshold
      // methods follow the same pattern.
      Signal.SetMethodThreshold1(in(3), in(4), constant(1), constant(2), constant(5));
      break;
    case csmThreshold2:
      Signal.SetMethodThreshold2(in(3), in(4), constant(1), constant(2));
      break;
    case csmThreshold3:
      Signal.SetMethodThreshold3(in(3), in(4), constant(1), constant(2), in(5));
      break;
    case csmThreshold4:
      Signal.SetMethodThreshold4(in(3), in(4), constant(1), constant(2));
      break;
    case csmWeightedCounter:
      Signal.SetMethodWeightedCounter(in(1), constant(2), constant(3), constant(4));
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------------------ bitwise page

void TfrmCalculated::BitModeChange() {
  // Only the masked mode is in effect: the box returns to it.
  if (cbBitMode->ItemIndex() != kModeMask) cbBitMode->SetItemIndex(kModeMask);
}

// Finds the signal a reference names among the open files and returns its width in bits, with its
// data type in Type. Both are 0 when the reference cannot be parsed or the signal is not open.
// File names are compared without folder and letter case, and the first match wins.
int TfrmCalculated::SourceBitCount(const std::string& Reference, int& Type) const {
  TcsItemRecord item;
  Type = 0;
  if (!frmGlobal || !TCCSReader::ParseItemReference(Reference, item)) return 0;
  // Value kinds 1 to 4 become list positions 0 to 3 of cbType, so kind 3 selects "32bit Unsigned
  // Integer"; other kinds fall back to the first entry.
  auto typeOfKind = [](int Kind) { return Kind >= 1 && Kind <= 4 ? Kind - 1 : 0; };
  if (item.Kind == 0) {
    for (int i = 0; i < frmGlobal->MDFReader->GetFileCount(); ++i) {
      TmdfRoot* r = frmGlobal->MDFReader->GetFile(i);
      if (!SameText(FileNameOf(r->FileName), item.FileName)) continue;
      for (TmdfCN* c : r->Channels)
        if (c->Name == item.SignalName) {
          Type = typeOfKind(c->GetValueKind(1));
          return c->BitCount;
        }
    }
  } else if (item.Kind == 1) {
    for (int i = 0; i < frmGlobal->YVDReader->GetFileCount(); ++i) {
      TyvdRoot* r = frmGlobal->YVDReader->GetFile(i);
      if (!SameText(FileNameOf(r->SourceFileName), item.FileName)) continue;
      if (TyvdSignal* s = r->FindSignalByHandle(item.Id)) {
        Type = typeOfKind(s->GetValueKind());
        return s->GetBitSize();
      }
    }
  } else if (item.Kind == 3) {
    for (int i = 0; i < frmGlobal->CCSReader->GetFileCount(); ++i)
      if (TcsData* d = frmGlobal->CCSReader->GetFile(i)->FindSignalByName(item.SignalName)) {
        Type = d->DataType;
        return d->GetBitSize();
      }
  }
  return 0;
}

// The usable width is not stored anywhere but read back from the check boxes. This works because
// SignalChange enables them without gaps from bit 0 upwards.
int TfrmCalculated::EnabledBits() const {
  int n = 0;
  while (n < 32 && cbBits[static_cast<size_t>(n)]->Enabled()) ++n;
  return n;
}

// Adapts the page to the source signal. ByUser is true when a new source was picked and clears the
// ticks; false keeps them when the page is merely shown or loaded.
void TfrmCalculated::SignalChange(bool ByUser) {
  const std::string ref = edtSignal->Text();
  cbBitMode->SetEnabled(!ref.empty());
  edtMask->SetEnabled(!ref.empty());
  int bits = 0;
  if (!ref.empty()) {
    BitModeChange();
    int type = 0;
    bits = std::min(SourceBitCount(ref, type), 32);
    cbType->SetItemIndex(type);
    // One hex digit covers four bits, rounded up and at least one: a 10-bit signal gets (10 + 3) /
    // 4 = 3 digits.
    const int digits = std::max((bits + 3) / 4, 1);
    edtMask->SetEditMask("\\0\\x" + std::string(static_cast<size_t>(digits), 'A') + ";1;0");
  }
  for (int i = 0; i < 32; ++i) cbBits[static_cast<size_t>(i)]->SetEnabled(i < bits);
  if (ByUser) {
    // Without this pause each box being cleared could rewrite the mask; the single BitClick at the
    // end does it once.
    FBitEvents = false;
    for (TCheckBox* b : cbBits) b->SetChecked(false);
    FBitEvents = true;
  }
  BitClick();
}

// Turns the ticks into the mask text, counting enabled boxes only. With 12 usable bits and boxes 0
// and 5 ticked the mask is 0x21, written as "0x021".
void TfrmCalculated::BitClick() {
  const int n = EnabledBits();
  uint32_t mask = 0;
  for (int i = 0; i < n; ++i)
    if (cbBits[static_cast<size_t>(i)]->Checked()) mask |= 1u << i;
  FMaskEvents = false;
  edtMask->SetText("0x" + IntToHex(mask, std::max((n + 3) / 4, 1)));
  FMaskEvents = true;
}

// The reverse of BitClick: typing "0x021" ticks boxes 0 and 5 and clears the rest. Unreadable text
// leaves the boxes as they are, and FBitEvents stops the ticks from rewriting the mask while the
// user is typing.
void TfrmCalculated::MaskChange() {
  uint32_t mask = 0;
  if (!ReadHexMask(edtMask->Text(), mask)) return;
  FBitEvents = false;
  for (int i = 0; i < 32; ++i) cbBits[static_cast<size_t>(i)]->SetChecked((mask >> i & 1u) != 0);
  FBitEvents = true;
}

namespace {

// The form behind the scope frame's editor interface; the form is freed with this.
class TCalculatedEditor : public IScopeCalculatedEditor {
 public:
  explicit TCalculatedEditor(TComponent* Owner)
      : form_(TCustomForm::Create<TfrmCalculated>(Owner)) {}
  ~TCalculatedEditor() override { delete form_; }
  void SetOnLoadFile(TNotifyEvent Handler) override { form_->SetOnLoadFile(std::move(Handler)); }
  void SetPreselectFileName(const std::string& FileName) override {
    form_->PreselectFileName = FileName;
  }
  void SetEditedSignal(TcsData* Signal) override { form_->EditedSignal = Signal; }
  bool ShowModal() override { return form_->ShowModal() == mrOk; }
  TcsData* CreateCalculatedSignal(TcsRoot* Root) override {
    return form_->CreateCalculatedSignal(Root);
  }
  void ApplyToCalculatedSignal() override { form_->ApplyToCalculatedSignal(); }

 private:
  TfrmCalculated* form_;
};

}  // namespace

// Must run before the scope asks for an editor. Each request then creates a new form of its own,
// which lives as long as the returned editor object.
void RegisterCalculatedEditorForm() {
  TScopeSignalForms::RegisterCalculatedEditor(
      [](TComponent* Owner) { return std::make_unique<TCalculatedEditor>(Owner); });
}
