/*
 * Keeps the program's colour schemas and paints forms and their components with them. The
 * constructor creates the stylers under composed names, picks a schema by product name and routes
 * message dialogs through ProgramMessageDlg. SetColorSchema finds the stylers of a schema by those
 * names and stores them as the current ones, together with the form and highlight colours.
 * ApplyColorSchema then styles a component and the components it owns by class, reading that
 * stored state, so a schema must be set first. A later change of schema reaches components already
 * styled only when it is applied to them again.
 */
#include "viewer/workspace/Colors.h"

#include <algorithm>
#include <cmath>

#include "packs/AdvControls.h"
#include "packs/AdvGrid.h"
#include "packs/AdvMenus.h"
#include "chart/Chart.h"
#include "packs/AdvToolBar.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "win/hooks.h"

using namespace vcl;

// Negative means that no colour is set, and ProgramMessageDlg then leaves the dialog's own;
// SetColorSchema stores the form colour here.
TColor MessageDialogColor = -1;
// When set, it takes the place of the whole styling in ApplyColorSchema.
TfrmColors::TStyleHook TfrmColors::FormStyleHook;

namespace {

constexpr int kVScrollWidth = 17;  // the system's vertical scroll bar width

// Indexed by the schema value itself and used as the ending of the styler names. This list,
// kSwatches and kClassic must keep the same order.
const char* const kClassicNames[] = {"LightBlue", "LightViolet", "DarkViolet", "Flat"};
// Indexed by the schema value less csMetroOrvath, in step with kMetroSelected.
const char* const kMetroNames[] = {"MetroOrvath",         "MetroZelvor",   "MetroDravin",
                                   "MetroVantrelProject", "MetroMelbrook", "MetroTavish"};
const char* const kSwatches[] = {"BackgroundLightBlue", "BackgroundLightViolet",
                                 "BackgroundDarkViolet", "BackgroundFlat"};

// Looks of the stylers per schema (the schemas' key colours; the rest is our own choice).
struct TClassicLook {
  TColor Swatch, Caption, CaptionTo;
};
const TClassicLook kClassic[] = {
    {RGB(220, 231, 245), RGB(101, 147, 207), RGB(157, 185, 235)},
    {RGB(242, 242, 249), RGB(153, 151, 181), RGB(208, 207, 226)},
    {RGB(242, 240, 227), RGB(169, 163, 121), RGB(214, 210, 180)},
    {clWhite, RGB(128, 128, 128), RGB(192, 192, 192)},
};
const TColor kMetroSelected[] = {RGB(0, 114, 198),  RGB(159, 216, 0), RGB(200, 16, 46),
                                 RGB(223, 114, 19), RGB(0, 153, 153), RGB(102, 51, 153)};

// Red is at shift 0, green at 8 and blue at 16.
int Channel(TColor c, int shift) { return (c >> shift) & 0xFF; }

// Colour darkened per channel, not below 0.
TColor Darken(TColor c, int r, int g, int b) {
  return RGB(std::max(0, GetRValue(c) - r), std::max(0, GetGValue(c) - g),
             std::max(0, GetBValue(c) - b));
}

// Compares the exact class name, so a derived class with a name of its own does not match. The
// stylings pair it with dynamic_cast, which would accept derived classes as well.
bool IsClass(TComponent* c, std::initializer_list<const char*> names) {
  String n = c->ClassName();
  for (const char* x : names)
    if (n == x) return true;
  return false;
}

}  // namespace

int ColorLuminance(TColor Color) {
  int r = Channel(Color, 0), g = Channel(Color, 8), b = Channel(Color, 16);
  // Weights the channels by how bright they look and cuts off the fraction: RGB(101, 147, 207)
  // gives 21.47 + 105.13 + 14.95 = 141.55, so 141.
  return static_cast<int>(std::trunc(0.2126 * r + 0.7152 * g + 0.0722 * b));
}

// Maps a free set of buttons to the fixed sets of the system's message box. Later tests override
// earlier ones, so mbYes wins over mbOK, and a set without a match shows OK only.
unsigned ProgramMessageBoxType(TMsgDlgType DlgType, TMsgDlgButtons b) {
  unsigned icon = win::MB_ICONINFORMATION;
  if (DlgType == mtWarning) icon = win::MB_ICONEXCLAMATION;
  if (DlgType == mtError) icon = win::MB_ICONSTOP;
  if (DlgType == mtConfirmation) icon = win::MB_ICONQUESTION;
  unsigned type = win::MB_OK;
  if (b.Contains(mbOK)) type = b.Contains(mbCancel) ? win::MB_OKCANCEL : win::MB_OK;
  if (b.Contains(mbYes)) type = b.Contains(mbCancel) ? win::MB_YESNOCANCEL : win::MB_YESNO;
  // One of the three is enough to show all three, as the system box has no smaller set with them.
  if (b.Contains(mbAbort) || b.Contains(mbRetry) || b.Contains(mbIgnore))
    type = win::MB_ABORTRETRYIGNORE;
  if (b.Contains(mbAll) || b.Contains(mbNoToAll) || b.Contains(mbYesToAll))
    type = win::MB_YESNOCANCEL;
  // Task modal blocks the program's other windows even when the box gets no owner handle.
  return type | icon | win::MB_TASKMODAL;
}

// Shows a message in the system's box for three application titles and in our own coloured dialog
// otherwise. The help and position arguments take effect only in our own dialog; the system box's
// answer is returned as it comes.
int ProgramMessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                      int X, int Y, const String& HelpFile) {
  String title = Application ? Application->Title() : String();
  if (title == "Zelvor" || title == "Tervo" || title == "Pellarn") {
    // The owner window: the active form's, else the main form's, else the application's; the
    // boxes here take no owner handle beyond the application's.
    auto owner = reinterpret_cast<win::HWND>(Application ? Application->Handle() : 0);
    return win::MessageBox(owner, Msg.c_str(), title.c_str(),
                           ProgramMessageBoxType(DlgType, Buttons));
  }
  TMessageForm* f = CreateMessageDialog(Msg, DlgType, Buttons);
  f->HelpContext = HelpCtx;
  f->HelpFile = HelpFile;
  if (MessageDialogColor >= 0) f->SetColor(MessageDialogColor);
  // A negative coordinate means not given: X = 100 with Y = -1 sets the left edge and keeps the
  // dialog's own top, while two negative values centre it on the screen.
  if (X >= 0 || Y >= 0) {
    f->Position = poDesigned;
    f->SetBounds(X >= 0 ? X : f->Left(), Y >= 0 ? Y : f->Top(), f->Width(), f->Height());
  } else {
    f->Position = poScreenCenter;
  }
  TModalResult r = f->ShowModal();
  // The result is read before the dialog is freed.
  f->Free();
  return r;
}

// Gives the edition name, its radio button and its first schema. Most names must match exactly,
// but the last two tests look only at the beginning, so a name with something appended still
// matches. Some editions share a radio button, so the button alone does not identify the edition.
TfrmColors::TEdition TfrmColors::EditionOf(const std::string& p) {
  if (p == "ZelvorViewer") return {"ZelvorViewer", "rbZelvorViewer", csLightBlue};
  if (p == "Zelvor") return {"Zelvor", "rbZelvor", csMetroZelvor};
  if (p == "Dravin") return {"Dravin", "rbDravin", csMetroDravin};
  if (p == "Rondell") return {"Rondell", "rbDravin", csMetroDravin};
  if (p.starts_with("VantrelProject"))
    return {"VantrelProject", "rbVantrelProject", csMetroVantrelProject};
  if (p.starts_with("VantrelViewer"))
    return {"VantrelViewer", "rbVantrelProject", csMetroVantrelProject};
  return {"unknown", "rbUnknown", csMetroOrvath};
}

TfrmColors::TfrmColors(TComponent* AOwner, const std::string& ProductName) : TForm(AOwner) {
  BeginLoading();
  SetCaption("frmColors");
  BuildComponents();
  // Every message window of the program goes through ours from now on.
  FPreviousRoutine = SetMessageDlgRoutine(ProgramMessageDlg);
  // The components must exist by now, since the button and the stylers are found by name. The
  // button is checked before the schema is set, because SetColorSchema asks for it in one of the
  // schemas.
  TEdition e = EditionOf(ProductName);
  if (auto* rb = Find<TRadioButton>(e.RadioButton)) rb->SetChecked(true);
  EditionName = e.EditionName;
  SetColorSchema(e.Schema);
  EndLoading();
}

// Puts back the routine found at construction, so several of these forms would have to be
// destroyed in reverse order of creation.
TfrmColors::~TfrmColors() { SetMessageDlgRoutine(FPreviousRoutine); }

// A button that does not exist counts as not checked.
bool TfrmColors::EditionChecked(const std::string& RadioButton) const {
  auto* rb = Find<TRadioButton>(RadioButton);
  return rb && rb->Checked();
}

// Creates the components that SetColorSchema later looks up. The names are the link between the
// two: a kind such as "PanelStyler" plus a schema name, so a change on one side must be made on
// the other too.
void TfrmColors::BuildComponents() {
  // These edits get no parent here and serve only as named holders of a colour.
  auto swatch = [&](const char* name, TColor c) {
    auto* e = new TEdit(this);
    e->SetName(name);
    e->SetColor(c);
  };
  for (int i = 0; i < 4; ++i) swatch(kSwatches[i], kClassic[i].Swatch);
  swatch("BackgroundMetro", clWhite);
  swatch("ReadOnlyMetro", RGB(247, 247, 247));
  const std::pair<const char*, const char*> radios[] = {{"rbZelvorViewer", "ZelvorViewer"},
                                                        {"rbZelvor", "Zelvor"},
                                                        {"rbDravin", "Dravin"},
                                                        {"rbVantrelProject", "VantrelProject"},
                                                        {"rbUnknown", "Unknown"}};
  // Hidden buttons that act as flags for the running edition; EditionChecked reads them.
  for (auto [name, caption] : radios) {
    auto* rb = new TRadioButton(this);
    rb->SetName(name);
    rb->SetCaption(caption);
    rb->SetParent(this);
    rb->SetVisible(false);
  }
  for (int i = 0; i < 4; ++i) {
    std::string s = kClassicNames[i];
    auto* m = new packs::TAdvMenuOfficeStyler(this);
    m->SetName("MenuStyler" + s);
    auto* t = new packs::TAdvToolBarOfficeStyler(this);
    t->SetName("ToolbarStyler" + s);
    t->SelectedColor = kClassic[i].Caption;
    auto* tab = new packs::TAdvToolBarOfficeStyler(this);
    tab->SetName("TabStyler" + s);
    // The three panel kinds of a schema start with equal colours; they are separate objects so
    // that one, like the close styler, can be changed alone.
    for (const char* kind : {"PanelStyler", "PanelStylerMinMax", "PanelStylerClose"}) {
      auto* p = new packs::TAdvPanelStyler(this);
      p->SetName(kind + s);
      p->Color = kClassic[i].Swatch;
      p->CaptionColor = kClassic[i].Caption;
      p->CaptionColorTo = kClassic[i].CaptionTo;
    }
  }
  for (int i = 0; i < 6; ++i) {
    std::string s = kMetroNames[i];
    auto* m = new packs::TAdvMenuOfficeStyler(this);
    m->SetName("MenuStyler" + s);
    // Only the metro schemas have a pager styler.
    for (const char* kind : {"ToolbarStyler", "TabStyler", "PagerStyler"}) {
      auto* t = new packs::TAdvToolBarOfficeStyler(this);
      t->SetName(kind + s);
      t->SelectedColor = kMetroSelected[i];
      t->DockColor = clWhite;
    }
  }
  // The metro schemas share these three, so their names carry no schema ending.
  for (const char* kind : {"PanelStylerMetro", "PanelStylerMinMaxMetro", "PanelStylerCloseMetro"}) {
    auto* p = new packs::TAdvPanelStyler(this);
    p->SetName(kind);
    p->Color = clWhite;
    p->CaptionColor = RGB(240, 240, 240);
    p->CaptionFontColor = clBlack;
  }
  bsSkinData1 = new packs::TbsSkinData(this);
  bsSkinData1->SetName("bsSkinData1");
  dvImages = new TImageList(this);
  dvImages->SetName("dvImages");
  auto* tree = new TImageList(this);
  tree->SetName("dvTreeNavigation");
}

// Sets the same font on all text parts of the menu styler; null is ignored.
void TfrmColors::SetMenuStylerFont(packs::TAdvMenuOfficeStyler* S, const String& Name, int Size) {
  if (!S) return;
  for (TFont* f : {&S->ButtonCaptionFont, &S->Font, &S->NotesFont, &S->RootItemFont,
                   &S->SelectedItemFont, &S->SelectedItemNotesFont, &S->SideBarFont}) {
    f->SetName(Name);
    f->SetSize(Size);
  }
}

// Makes a schema current. The form's own colour is set first and then used for the highlight and
// message colours. It restyles no other form; ApplyColorSchema does that.
void TfrmColors::SetColorSchema(TColorSchema Value) {
  FColorSchema = Value;
  // The classic schemas must have the values 0 to 3, because they index the name and swatch tables
  // directly.
  if (!IsMetroSchema(Value)) {
    std::string s = kClassicNames[Value];
    MenuStyler = Find<packs::TAdvMenuOfficeStyler>("MenuStyler" + s);
    ToolbarStyler = Find<packs::TCustomAdvToolBarStyler>("ToolbarStyler" + s);
    TabStyler = Find<packs::TCustomAdvToolBarStyler>("TabStyler" + s);
    PanelStyler = Find<packs::TAdvPanelStyler>("PanelStyler" + s);
    PanelStylerMinMax = Find<packs::TAdvPanelStyler>("PanelStylerMinMax" + s);
    PanelStylerClose = Find<packs::TAdvPanelStyler>("PanelStylerClose" + s);
    SetColor(Find<TEdit>(kSwatches[Value])->Color());
    // The smallest of the form colour and the panel caption's two colours, as colour numbers.
    HighlightColor = std::min({Color(), PanelStyler->CaptionColor, PanelStyler->CaptionColorTo});
    if (Value == csLightViolet)
      PanelStylerClose->CloseColor = EditionChecked("rbDravin") ? Color() : clBlack;
  } else {
    std::string s = kMetroNames[Value - csMetroOrvath];
    MenuStyler = Find<packs::TAdvMenuOfficeStyler>("MenuStyler" + s);
    SetMenuStylerFont(MenuStyler, "Tahoma", 9);
    PagerStyler = Find<packs::TCustomAdvToolBarStyler>("PagerStyler" + s);
    ToolbarStyler = Find<packs::TCustomAdvToolBarStyler>("ToolbarStyler" + s);
    TabStyler = Find<packs::TCustomAdvToolBarStyler>("TabStyler" + s);
    PanelStyler = Find<packs::TAdvPanelStyler>("PanelStylerMetro");
    PanelStylerMinMax = Find<packs::TAdvPanelStyler>("PanelStylerMinMaxMetro");
    PanelStylerClose = Find<packs::TAdvPanelStyler>("PanelStylerCloseMetro");
    SetColor(Find<TEdit>("BackgroundMetro")->Color());
    // Metro takes the highlight from the toolbar styler and fixes the text to white, so the
    // brightness test at the end is for classic schemas only.
    HighlightColor = ToolbarStyler->SelectedColor;
    HighlightTextColor = clWhite;
    if (Value == csMetroZelvor) SkinIndex = 0;
    if (Value == csMetroVantrelProject) SkinIndex = 1;
    if (Value == csMetroMelbrook || Value == csMetroTavish) SkinIndex = 2;
    // A negative index leaves the skin data as it is.
    if (SkinIndex >= 0) bsSkinData1->SkinIndex = SkinIndex;
  }
  // Stands after both branches because each of them sets the form colour.
  MessageDialogColor = Color();
  // Picks the text colour by brightness: the light blue highlight has luminance 141, above 126,
  // and gets black text.
  if (!IsMetroSchema(Value))
    HighlightTextColor = ColorLuminance(HighlightColor) > 126 ? clBlack : clWhite;
}

void TfrmColors::SetPanelStyle(packs::TAdvPanel* Panel, uint8_t Style) {
  // Tag remembers the style. A repeated call ends here, and StyleCommon reads Tag to give the
  // panel the same kind of styler from a new schema.
  if (!Panel || Panel->Tag() == Style) return;
  Panel->SetTag(Style);
  switch (Style) {
    case 1:
      Panel->SetStyler(PanelStylerMinMax);
      break;
    case 2:
      Panel->SetStyler(PanelStylerClose);
      break;
    default:
      Panel->SetStyler(PanelStyler);
      break;
  }
}

// Gives one column the width the others leave over. Index -2 first sets the other columns to equal
// shares, and an index outside the grid means the last column. With width 444, two columns, a
// border and 1-pixel lines, column 0 gets 222 and column 1 gets 444 - 1 - 222 - 2 = 219.
void TfrmColors::StretchGridColumn(TCustomGrid* Grid, int Index) {
  if (!Grid || Grid->ColCount() <= 0) return;
  int count = Grid->ColCount();
  if (Index == -2)
    for (int i = 0; i < count - 1; ++i) Grid->SetColWidths(i, Grid->Width() / count);
  if (Index < 0 || Index >= count) Index = count - 1;
  int w = Grid->Width();
  // Makes up for the 2 pixels taken off at the end, which a grid without a border does not need.
  if (Grid->BorderStyle == bsNone_) w += 2;
  w -= (count - 1) * Grid->GridLineWidth;
  for (int i = 0; i < count; ++i)
    if (i != Index) w -= Grid->ColWidths(i);
  // Adds up the rows with their lines to see whether a vertical scroll bar is needed. The answer
  // depends on the row count, so the call has to be repeated after rows are added or removed.
  int rowsHeight = 0;
  for (int r = 0; r < Grid->RowCount(); ++r)
    rowsHeight += Grid->RowHeights(r) + Grid->GridLineWidth;
  if (rowsHeight > Grid->ClientHeight()) w -= kVScrollWidth;
  w -= 2;
  Grid->SetColWidths(Index, w);
}

TColor TfrmColors::ShiftColor(TColor Color, int Delta) {
  // Clamped so that a channel stops at 0 or 255 instead of spilling into its neighbour; RGB(220,
  // 231, 245) shifted by -40 becomes RGB(180, 191, 205).
  auto c = [&](int v) { return std::clamp(v + Delta, 0, 255); };
  return RGB(c(GetRValue(Color)), c(GetGValue(Color)), c(GetBValue(Color)));
}

// Moves the channels of Color that are darker than Background towards it, more strongly where the
// background has more of that channel. Black on white at 50 percent gives a weight of 1 and a step
// of 127.5, so RGB(127, 127, 127).
TColor TfrmColors::FadeColor(TColor Color, TColor Background, uint8_t Percent) {
  int b[3] = {GetRValue(Background), GetGValue(Background), GetBValue(Background)};
  int c[3] = {GetRValue(Color), GetGValue(Color), GetBValue(Color)};
  int sum = b[0] + b[1] + b[2];
  // A black background has nothing to fade to, and the weight below would divide by zero.
  if (sum == 0) return Color;
  for (int i = 0; i < 3; ++i) {
    if (b[i] <= c[i]) continue;
    double add = Percent * (3.0 * b[i] / sum) * (b[i] - c[i]) / 100.0;
    // The weight can reach 3 for a background of one pure colour, so the step may overshoot; the
    // clamp stops it at the background's value.
    c[i] = std::clamp(c[i] + static_cast<int>(std::floor(add)), 0, b[i]);
  }
  return RGB(c[0], c[1], c[2]);
}

void TfrmColors::ListBoxDrawItem(TWinControl* Control, int Index, TRect Rect,
                                 TOwnerDrawState State) {
  auto* list = dynamic_cast<TCustomListBox*>(Control);
  if (!list || Index < 0 || Index >= list->Items().Count()) return;
  TCanvas& canvas = list->Canvas();
  // An item that is not selected keeps the brush and font the canvas already has.
  if (State.Contains(odSelected)) {
    canvas.Brush().Color = HighlightColor;
    canvas.Font().SetColor(HighlightTextColor);
  }
  // Filled before the text is drawn, which it would otherwise cover.
  canvas.FillRect(Rect);
  canvas.TextOut(Rect.Left + 2, Rect.Top, list->Items()[Index]);
}

void TfrmColors::MenuItemMeasure(TObject* Sender, TCanvas*, int& Width, int& Height) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  // Separator lines keep the size they were measured with.
  if (!item || item->Caption() == "-") return;
  if (MenuStyler) Height = MenuStyler->IconBarSize;
  // Adds a fifth and rounds up: 101 becomes 122.
  Width = static_cast<int>(std::ceil(Width * 1.2));
}

void TfrmColors::ApplyColorSchema(TComponent* Component) {
  // This form is the source of the colours and is not styled by itself.
  if (!Component || Component == this) return;
  if (FormStyleHook) {
    FormStyleHook(Component);
    return;
  }
  if (IsMetroSchema(FColorSchema)) {
    StyleMetro(Component);
    // Goes by ownership, not by parent: a control deep inside panels is reached if Component owns
    // it, but the parts owned by a nested frame are not and need a call of their own.
    for (int i = 0; i < Component->ComponentCount(); ++i) StyleMetro(Component->Components(i));
  } else {
    StyleClassic(Component);
    for (int i = 0; i < Component->ComponentCount(); ++i) StyleClassic(Component->Components(i));
  }
}

// Rows both stylings share.
void TfrmColors::StyleCommon(TComponent* C, bool Metro) {
  TColor form = Color();
  // The first matching branch ends the chain, so the order of the tests matters, and a class
  // without a branch is left unchanged.
  if (auto* s = dynamic_cast<TSplitter*>(C); s && IsClass(C, {"TSplitter"})) {
    // A splitter docked left or right stands upright, so its width is the thickness; otherwise it
    // is the height.
    bool vertical = s->Align() == alLeft || s->Align() == alRight;
    if (vertical)
      s->SetWidth(2);
    else
      s->SetHeight(2);
    s->MinSize = 2;
    s->SetColor(ShiftColor(form, -40));
  } else if (auto* p = dynamic_cast<packs::TAdvPanel*>(C)) {
    if (p->Tag() == 1)
      p->SetStyler(PanelStylerMinMax);
    else if (p->Tag() == 2)
      p->SetStyler(PanelStylerClose);
    else
      p->SetStyler(PanelStyler);
  } else if (auto* l = dynamic_cast<TCustomListBox*>(C);
             l && IsClass(C, {"TListBox", "TCheckListBox"})) {
    if (Metro) {
      l->Ctl3D = false;
      // A list that fills its parent needs no frame; elsewhere a single line marks its edge.
      l->BorderStyle = l->Align() == alClient ? bsNone_ : bsSingle_;
    }
    // Only lists with standard drawing are taken over, so one that draws its own items keeps its
    // handler and a second styling adds nothing. The handler holds this form, which must outlive
    // the list.
    if (l->Style == lbStandard) {
      l->Style = lbOwnerDrawFixed;
      l->OnDrawItem = [this](TWinControl* c, int i, TRect r, TOwnerDrawState s) {
        ListBoxDrawItem(c, i, r, s);
      };
    }
  } else if (auto* lab = dynamic_cast<TCustomLabel*>(C); lab && IsClass(C, {"TLabel"})) {
    lab->Transparent = true;
  } else if (auto* pm = dynamic_cast<packs::TAdvPopupMenu*>(C)) {
    pm->SetMenuStyler(MenuStyler);
  } else if (auto* pb = dynamic_cast<packs::TAdvProgressBar*>(C)) {
    pb->Level1Perc = 33;
    pb->Level2Perc = 66;
    if (Metro) {
      pb->Level0Color = pb->Level1Color = pb->Level2Color = pb->Level3Color = HighlightColor;
    } else {
      pb->Level0ColorTo = pb->Level1ColorTo = pb->Level2ColorTo = pb->Level3ColorTo = form;
      // The levels darken step by step from the form colour: RGB(220, 231, 245) gives RGB(189,
      // 210, 241) for level 0 and RGB(129, 171, 229) for level 3.
      pb->Level0Color = Darken(form, 31, 21, 4);
      pb->Level1Color = Darken(form, 51, 34, 8);
      pb->Level2Color = Darken(form, 71, 47, 12);
      pb->Level3Color = Darken(form, 91, 60, 16);
    }
  } else if (auto* tb = dynamic_cast<packs::TAdvToolBarStyled*>(C)) {
    tb->SetToolBarStyler(ToolbarStyler);
    if (auto* bar = dynamic_cast<packs::TAdvToolBar*>(C)) {
      // The right handle is hidden in metro schemas and in one edition; other toolbars keep their
      // setting.
      if (Metro || EditionChecked("rbVantrelProject")) bar->ShowRightHandle = false;
      if (!Metro) bar->Images = dvImages;
    }
  } else if (auto* ag = dynamic_cast<packs::TAdvStringGrid*>(C)) {
    ag->SelectionColor = HighlightColor;
    ag->FixedColor = Metro ? PanelStyler->CaptionColor : form;
    if (Metro) {
      ag->Look = packs::glStandard;
      ag->Flat = true;
      ag->Ctl3D = false;
      ag->ShowFocusRect = false;
      ag->FixedColorTo = form;
      ag->GridLineColor = ag->FixedGridLineColor = PanelStyler->CaptionColor;
      ag->SetColor(form);
      ag->SelectionTextColor = form;
      ag->BorderStyle = ag->Align() == alClient ? bsNone_ : bsSingle_;
    }
  } else if (auto* g = dynamic_cast<TStringGrid*>(C); g && IsClass(C, {"TStringGrid"})) {
    if (Metro) {
      g->FixedColor = PanelStyler->CaptionColor;
      g->SetColor(form);
      g->Ctl3D = false;
      g->BorderStyle = g->Align() == alClient ? bsNone_ : bsSingle_;
    } else {
      g->FixedColor = form;
    }
  } else if (auto* le = dynamic_cast<TLabeledEdit*>(C)) {
    if (Metro) {
      le->Ctl3D = false;
      le->SetColor(le->ReadOnly ? Find<TEdit>("ReadOnlyMetro")->Color() : form);
    } else {
      // Classic marks a read-only field with the form colour, so that only fields open to input
      // stand out in white.
      le->SetColor(le->ReadOnly ? form : clWhite);
    }
    le->EditLabel()->Transparent = true;
  }
}

// Handles the classes that look different in metro and passes the rest to StyleCommon. Edits and
// combo boxes are coloured here only, as the classic styling has no branch for them.
void TfrmColors::StyleMetro(TComponent* C) {
  TColor form = Color();
  if (dynamic_cast<TCustomForm*>(C) || dynamic_cast<TFrame*>(C)) {
    static_cast<TControl*>(dynamic_cast<TWinControl*>(C))->SetColor(form);
  } else if (auto* p = dynamic_cast<TCustomPanel*>(C); p && IsClass(C, {"TPanel"})) {
    p->Ctl3D = false;
    p->BevelOuter = bvNone;
    p->BevelInner = bvNone;
    p->BorderStyle = bsNone_;
    p->SetColor(form);
  } else if (IsClass(C, {"TGroupBox", "TCheckBox", "TStatusBar", "TListView"})) {
    static_cast<TControl*>(dynamic_cast<TControl*>(C))->SetColor(form);
  } else if (auto* e = dynamic_cast<TCustomEdit*>(C); e && IsClass(C, {"TEdit", "TMemo"})) {
    e->Ctl3D = false;
    // Only a memo that fills its parent loses its border; single-line edits keep theirs.
    e->BorderStyle = IsClass(C, {"TMemo"}) && e->Align() == alClient ? bsNone_ : bsSingle_;
    e->SetColor(e->ReadOnly ? Find<TEdit>("ReadOnlyMetro")->Color() : form);
  } else if (auto* cb = dynamic_cast<TCustomComboBox*>(C);
             cb && IsClass(C, {"TComboBox", "TAdvComboBox"})) {
    // A Tag of 1 marks a combo box that takes the panel caption's colour instead of the form's.
    cb->SetColor(cb->Tag() == 1 ? PanelStyler->CaptionColor : form);
  } else if (auto* ch = dynamic_cast<chart::TCustomChart*>(C);
             ch && IsClass(C, {"TVarlowBraskChart"})) {
    StyleScopeChart(*ch);
  } else if (auto* ch2 = dynamic_cast<chart::TCustomChart*>(C); ch2 && IsClass(C, {"TChart"})) {
    ch2->SetColor(form);
  } else if (auto* mi = dynamic_cast<TMenuItem*>(C)) {
    // The handler reads the current menu styler when the item is measured, so it follows a later
    // change of schema. It holds this form, which must outlive the menu.
    mi->OnMeasureItem = [this](TObject* s, TCanvas* c, int& w, int& h) {
      MenuItemMeasure(s, c, w, h);
    };
  } else {
    StyleCommon(C, true);
  }
}

void TfrmColors::StyleScopeChart(chart::TCustomChart& Chart) {
  Chart.SetColor(Color());
  // The chart's popup menu is reached through the chart, so it is styled even if another component
  // owns it.
  if (auto* menu = dynamic_cast<packs::TAdvPopupMenu*>(Chart.PopupMenu()))
    menu->SetMenuStyler(MenuStyler);
  if (ToolbarStyler) Chart.ZoomBrushColor = ToolbarStyler->ButtonHotColor;
  Chart.ZoomPenColor = Darken(Color(), 20, 13, 4);
}

// Charts of the scope class come first and end here. Forms, frames and the listed classes only
// take the form colour, and the rest goes to StyleCommon.
void TfrmColors::StyleClassic(TComponent* C) {
  TColor form = Color();
  if (auto* ch = dynamic_cast<chart::TCustomChart*>(C); ch && IsClass(C, {"TVarlowBraskChart"})) {
    StyleScopeChart(*ch);
    return;
  }
  if (dynamic_cast<TCustomForm*>(C) || dynamic_cast<TFrame*>(C) ||
      IsClass(C, {"TPanel", "TStatusBar", "TAdvComboBox", "TAdvTabSheet", "TChart", "TTrackOverlay",
                  "TAdvColorSelector"})) {
    if (auto* ctl = dynamic_cast<TControl*>(C)) ctl->SetColor(form);
  } else {
    StyleCommon(C, false);
  }
}
