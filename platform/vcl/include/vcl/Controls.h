// Controls: the headless control model (TControl, TWinControl) with parents, bounds, alignment,
// anchors and constraints, fonts and colours, focus, keyboard and mouse events.
//
// The layout is computed here so that the screen (which only shows the model) and the tests
// agree. Events are plain assignable std::function fields. Property writes made while a
// component loads (csLoading) fire no handlers. Painting is headless: PaintTo renders a control
// into a bitmap through the canvas, and owner-draw handlers run then.
//
// User input is simulated through the functions of vcl/UserInput.h, in the order a user's input
// produces the events.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "vcl/Components.h"
#include "vcl/Graphics.h"
#include "win/messages.h"

namespace vcl {

using Word = uint16_t;
using TCursor = int;
inline constexpr TCursor crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4,
                         crSizeWE = -9, crSizeNS = -7, crHourGlass = -11, crHandPoint = -21;

inline constexpr Word VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
                      VK_CONTROL = 0x11, VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
                      VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
                      VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
                      VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F1 = 0x70, VK_F2 = 0x71, VK_F5 = 0x74,
                      VK_F10 = 0x79, VK_F12 = 0x7B;

// Modal results (buttons, forms, message windows); equal to the system box's button codes.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4,
                              mrIgnore = 5, mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9,
                              mrYesToAll = 10, mrClose = 11;

enum TShiftStateItem { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateItem>;
enum TMouseButton { mbLeft, mbRight, mbMiddle };

using TKeyEvent = std::function<void(TObject* Sender, Word& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

// Drag and drop inside the program. A control starts a drag with BeginDrag (at once, or once the
// pointer has moved Threshold pixels from where it was then); from then on the drag takes the
// pointer: each move asks the control under it (FindDragTarget) through DragOver whether it
// accepts the drag's source (dsDragEnter on arrival, dsDragMove while over it, dsDragLeave when
// the pointer leaves it or the drag ends), and the release drops the source on the control that
// last accepted it (DragDrop), then tells the source where it went (OnEndDrag; Target null when
// nothing took it). The source passed to the targets is the dragging control unless its
// OnStartDrag hands another object (not owned by the drag). One drag runs at a time.
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };
using TStartDragEvent = std::function<void(TObject* Sender, TObject*& DragObject)>;
using TDragOverEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y,
                                          TDragState State, bool& Accept)>;
using TDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y)>;
using TEndDragEvent = std::function<void(TObject* Sender, TObject* Target, int X, int Y)>;
inline constexpr TCursor crDrag = -12, crNoDrop = -13;
// Pixels the pointer moves before a drag begun without Immediate starts.
inline constexpr int DefaultDragThreshold = 5;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TBorderStyle { bsNone_ = 0, bsSingle_ = 1 };  // control border (forms use TFormBorderStyle)
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

struct TSizeConstraints {
  int MinWidth = 0, MaxWidth = 0, MinHeight = 0, MaxHeight = 0;  // 0: no limit
};

class TWinControl;
class TCustomForm;
class TPopupMenu;
class TBasicAction;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* AParent);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool Value);
  // Visible here and in every parent.
  bool Showing() const;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int V) { SetBounds(V, top_, width_, height_); }
  void SetTop(int V) { SetBounds(left_, V, width_, height_); }
  void SetWidth(int V) { SetBounds(left_, top_, V, height_); }
  void SetHeight(int V) { SetBounds(left_, top_, width_, V); }
  // Applies the constraints; a size change fires OnResize and lays out the children.
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  TRect BoundsRect() const { return Bounds(left_, top_, width_, height_); }
  virtual int ClientWidth() const { return width_; }
  virtual int ClientHeight() const { return height_; }
  virtual void SetClientWidth(int V) { SetWidth(V); }
  virtual void SetClientHeight(int V) { SetHeight(V); }
  TRect ClientRect() const { return Rect(0, 0, ClientWidth(), ClientHeight()); }
  // Screen position of the client area's origin.
  virtual TPoint ClientOrigin() const;
  TPoint ClientToScreen(TPoint P) const;
  TPoint ScreenToClient(TPoint P) const;

  TAlign Align() const { return align_; }
  void SetAlign(TAlign Value);
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors Value) { anchors_ = Value; }
  const TSizeConstraints& Constraints() const { return constraints_; }
  void SetConstraints(const TSizeConstraints& C);

  // Caption and Text are the same text, as on the platform.
  String Caption() const { return GetText(); }
  void SetCaption(const String& V) { SetText(V); }
  String Text() const { return GetText(); }
  void SetText(const String& V) { SetTextValue(V); }

  String Hint;
  bool ShowHint = false;
  int HelpContext = 0;
  TCursor Cursor = crDefault;

  TColor Color() const { return color_; }
  void SetColor(TColor Value);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool Value);
  TFont& Font() { return font_; }
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& F) { font_.Assign(&F); }
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool Value);

  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* Menu);
  TBasicAction* Action() const { return action_; }
  void SetAction(TBasicAction* Value);

  // The form this control sits on (through its parents); null when none.
  TCustomForm* GetParentForm() const;

  // Headless painting: renders the control into the bitmap (sized to the control).
  void PaintTo(TBitmap& Bitmap);
  // Draws the control on the canvas with its client origin at (0,0).
  virtual void Paint(TCanvas& Canvas);
  // Paints with Canvas() being the given canvas meanwhile.
  void PaintOn(TCanvas& Canvas);
  // The canvas of the painting under way; outside painting a canvas of the control's size
  // (for measuring).
  TCanvas& Canvas();

  // Runs the click: the action's Execute when one is linked, else OnClick.
  virtual void Click();
  virtual void DblClick();
  // Mouse input as the platform delivers it (MouseDown, Click, MouseUp: see vcl/UserInput.h).
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseMove(TShiftState Shift, int X, int Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
  // The user's selection of entry Index (combo, list, radio group, page control, grid row...).
  // EInvalidOperation for a control without entries.
  virtual void UserSelect(int Index);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;

  // The pointer came over the control or left it (see DeliverMouseEnter); they fire
  // OnMouseEnter and OnMouseLeave.
  virtual void MouseEnter();
  virtual void MouseLeave();
  // The pointer is over this control or one of its children.
  bool MouseInControl() const;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  // Called by the action link when the linked action changes.
  virtual void ActionChange(TBasicAction* Sender);

  // Drag and drop (see TDragState above). BeginDrag does nothing while a drag runs; Threshold
  // below 0 means DefaultDragThreshold. EndDrag ends this control's drag: Drop true drops it
  // where the pointer is, false cancels it.
  void BeginDrag(bool Immediate, int Threshold = -1);
  bool Dragging() const;
  void EndDrag(bool Drop);
  // A drag over this control: Accept starts true when OnDragOver is assigned, else false.
  virtual void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept);
  virtual void DragDrop(TObject* Source, int X, int Y);
  TStartDragEvent OnStartDrag;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TEndDragEvent OnEndDrag;

 protected:
  // Runs Draw with Canvas() being the given canvas meanwhile (PaintOn for part of a control).
  void DrawOn(TCanvas& Canvas, const std::function<void()>& Draw);
  void Notification(TComponent* AComponent, TOperation Operation) override;
  virtual String GetText() const { return text_; }
  virtual void SetTextValue(const String& V);
  // After a text write that changed the text.
  virtual void TextChanged() {}
  virtual void Resize();
  // Lays out the children after a size change (containers).
  virtual void ResizeChildren() {}
  // The drag of this control starts (fires OnStartDrag) or has ended (fires OnEndDrag).
  virtual void DoStartDrag(TObject*& DragObject);
  virtual void DoEndDrag(TObject* Target, int X, int Y);
  friend struct DragRun;
  // True when handlers may run: not loading and not being destroyed.
  bool CanFire() const { return !Loading() && !Destroying(); }
  void Fire(const TNotifyEvent& e) {
    if (e && CanFire()) e(this);
  }
  void ParentColorChanged(TColor Color);
  void ParentFontChanged(const TFont& Font);
  void ApplyColor(TColor Value);
  void RequestAlign();

  String text_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;

 private:
  friend class TWinControl;
  TWinControl* parent_ = nullptr;
  bool visible_ = true;
  bool enabled_ = true;
  TAlign align_ = alNone;
  TAnchors anchors_{akLeft, akTop};
  TSizeConstraints constraints_;
  TColor color_ = clBtnFace;
  bool parentColor_ = false;
  TFont font_;
  bool parentFont_ = true;
  bool propagating_ = false;
  TPopupMenu* popupMenu_ = nullptr;
  TBasicAction* action_ = nullptr;
  TCanvas* paintCanvas_ = nullptr;
  std::unique_ptr<TBitmap> ownBitmap_;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int Index) const;
  // Child whose name matches (without case), searching children of children; null when none.
  TControl* FindChildControl(std::string_view AName) const;
  bool ContainsControl(const TControl* Control) const;

  int TabOrder() const;
  void SetTabOrder(int Value);
  bool TabStop = false;
  bool DoubleBuffered = false;
  int BorderWidth = 0;

  // Visible and enabled here and in all parents.
  virtual bool CanFocus() const;
  // Moves the focus here: OnExit of the control that had it, then OnEnter of this one.
  // EInvalidOperation "Cannot focus a disabled or invisible window" when it cannot take it.
  virtual void SetFocus();
  bool Focused() const;
  // The focused control below the root of this control's tree (null when none).
  TWinControl* FocusedControl() const;

  // Keyboard input of this control (the form's preview comes first, see vcl/UserInput.h).
  virtual void KeyDown(Word& Key, TShiftState Shift);
  virtual void KeyPress(char& Key);
  virtual void KeyUp(Word& Key, TShiftState Shift);

  // Lays out the aligned children now.
  void Realign();
  // The area children are aligned in (client rect minus borders).
  virtual void AdjustClientRect(TRect& R) const;

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyPressEvent OnKeyPress;
  TKeyEvent OnKeyUp;

  void Paint(TCanvas& Canvas) override;

  // The control's window handle, made on first use on the calling thread and freed with the
  // control; messages sent or dispatched to it go to WndProc.
  win::HWND Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }
  // Handles one message of Handle(); the default does nothing and gives 0.
  virtual win::LRESULT WndProc(win::UINT Msg, win::WPARAM WParam, win::LPARAM LParam);

 protected:
  void ResizeChildren() override { Realign(); }
  virtual void DoEnter();
  virtual void DoExit();
  virtual void AlignControls(TRect& R);
  // Default key handling of the control after the handlers (editing, navigation).
  virtual void KeyDownDefault(Word&, TShiftState) {}
  virtual void KeyPressDefault(char&) {}

 private:
  friend class TControl;
  friend class TCustomForm;
  void InsertControl(TControl* C);
  void RemoveControl(TControl* C);
  TWinControl* Root();
  void MoveFocus(TWinControl* To);
  std::vector<TControl*> controls_;
  std::vector<TWinControl*> tabList_;
  TWinControl* focused_ = nullptr;  // kept by the root of a tree
  int alignLevel_ = 0;
  int lastClientW_ = -1, lastClientH_ = -1;
  win::HWND handle_ = nullptr;
};

// The deepest visible (and enabled, unless AllowDisabled) control whose client area holds the
// screen point: the active form first, then every other form, the newest first; null when none.
// Root is searched before the forms (a control tree that is on no form, as in tests).
TControl* FindDragTarget(TPoint ScreenPos, bool AllowDisabled, TControl* Root = nullptr);
// The control whose drag runs (pending or started); null when none.
TControl* DragControl();
// Cancels the drag under way (no drop; the source hears OnEndDrag with no target).
void CancelDrag();
// Pointer input as the platform delivers it to a control (the one under the pointer, or the one
// that holds the mouse while a button is down). It records the pointer's screen position; while
// a drag runs, moves and the release belong to it and the control hears none of them (a release
// before the drag started cancels it and reaches the control as usual).
void DeliverMouseDown(TControl& Control, TMouseButton Button, TShiftState Shift, int X, int Y);
void DeliverMouseMove(TControl& Control, TShiftState Shift, int X, int Y);
void DeliverMouseUp(TControl& Control, TMouseButton Button, TShiftState Shift, int X, int Y);
// The pointer entering and leaving a control as the platform reports it. One control is under
// the pointer at a time: entering one leaves the one before it first. A move delivered to
// another control than the one under the pointer enters it before the move (the platform's
// enter comes before the first move over a control). A leave of a control that is not under
// the pointer does nothing.
void DeliverMouseEnter(TControl& Control);
void DeliverMouseLeave(TControl& Control);
// The control under the pointer; null when none (or it was freed).
TControl* MouseControl();

// A graphic control (label, image, splitter, ...) paints on its parent; it takes no focus.
class TGraphicControl : public TControl {
 public:
  using TControl::TControl;
};

class TCustomControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
};

// Ownerdraw-state of list entries.
enum TOwnerDrawStateItem { odSelected, odGrayed, odDisabled, odChecked, odFocused, odDefault };
using TOwnerDrawState = TSet<TOwnerDrawStateItem>;
using TDrawItemEvent =
    std::function<void(TWinControl* Control, int Index, TRect Rect, TOwnerDrawState State)>;

// A list of equally sized pictures (TImageList).
class TCustomImageList : public TComponent {
 public:
  explicit TCustomImageList(TComponent* AOwner) : TComponent(AOwner) {}
  ~TCustomImageList() override;
  int Width = 16, Height = 16;
  int Count() const { return static_cast<int>(images_.size()); }
  // Adds a copy; returns its index.
  int Add(const TBitmap& Image);
  void Delete(int Index);
  void Clear();
  // False for an index out of range.
  bool GetBitmap(int Index, TBitmap& Image) const;
  void Draw(TCanvas& Canvas, int X, int Y, int Index, bool Enabled = true) const;

 private:
  std::vector<std::unique_ptr<TBitmap>> images_;
};
class TImageList : public TCustomImageList {
 public:
  using TCustomImageList::TCustomImageList;
};

}  // namespace vcl
