// The Qt 6 widgetset: one Qt widget per control of every shown form, kept in step with the
// component model.
//
// Model to screen: Sync copies the model's state to the widgets, only values that differ from
// what the widget shows, with the widget's signals blocked, so nothing fires back. The loop runs
// Sync whenever Qt is about to wait and after every pump of the win queue and every user event,
// so a property set in the model appears without any call from the model. (The model has no
// change notification; comparing the model with the widgets is what keeps them in step.)
//
// Screen to model: only user-driven signals (textEdited, activated, clicked...) and input events
// reach the model, through the model's own user entry points (Click, Toggle, UserSelect,
// KeyDown/KeyPress/KeyUp, UserScroll...), so the events fire in the model's order. Vetoes are
// asked before the change reaches the screen (a tab change through an event filter on the tab
// bar, a scroll through OnScroll).
//
// Lifetime: widgets are made when a control's form is first shown, and dropped when the control
// is freed (free notification); a control freed from inside one of its own events loses its
// widget once that event has returned. LiveWidgetCount counts the widgets made here that exist.
//
// Mapping: a registry from model class to a factory. A class is looked up by its exact class
// name first, then through the base classes registered with RegisterBase (the most recently
// registered match wins, so a more derived base registered later takes precedence). Graphic
// and custom controls without a mapping of their own are painted from the model's bitmap
// (PaintTo); any other class shows as a marked placeholder.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "vcl/Controls.h"

class QString;

namespace vclqt {

class TQtWidgetset;

// How a control is shown.
enum class MappingKind { Widget, Painted, Placeholder };

// Text of the model (cp1252 bytes) to Qt and back.
QString ToQt(const vcl::String& S);
vcl::String FromQt(const QString& S);

// The link between one control and its widget.
class TBinding {
 public:
  TBinding(vcl::TControl* Control, QWidget* Widget, MappingKind Kind);
  virtual ~TBinding();
  TBinding(const TBinding&) = delete;
  TBinding& operator=(const TBinding&) = delete;

  vcl::TControl* Control() const { return control_; }
  QWidget* Widget() const { return widget_; }
  MappingKind Kind() const { return kind_; }
  TBinding* ParentBinding() const { return parent_; }

  // Copies the model's state to the widget (common properties, then the class's own values).
  void ToScreen();
  // Puts a child's widget in place below this control's widget.
  virtual void AdoptChild(TBinding& Child);
  // Called for a child being taken away from this control (re-parented or freed).
  virtual void ReleaseChild(TBinding& Child);
  // False when this control's geometry is managed by its parent's widget (a tab's page).
  virtual bool OwnGeometry() const { return true; }

 protected:
  // The class's own values (text, checked state, items...), signals already blocked.
  virtual void CopyValues() {}
  // Runs a user action on the model: exceptions go to the application's handler, then the
  // screen is brought in line. Returns false when the control was freed inside the action.
  bool User(const std::function<void()>& Action);
  void Install(QObject* Target);  // routes Target's input events to FilterEvent
  // Input events of the widget (and of any object passed to Install); true eats the event.
  virtual bool FilterEvent(QObject* Target, QEvent* Event);

 private:
  friend class TQtWidgetset;
  friend class TBindingFilter;
  void CopyCommon();
  void CopyLook();
  bool OfferKeyToHandlers(QEvent* Event);
  vcl::TControl* control_;
  QPointer<QWidget> widget_;
  MappingKind kind_;
  TBinding* parent_ = nullptr;
  unsigned seen_ = 0;
  bool dead_ = false;
  std::unique_ptr<QObject> filter_;
  // Last values copied, so unchanged common properties are not written again.
  struct Common {
    int l = -1, t = -1, w = -1, h = -1;
    int visible = -1, enabled = -1;
    std::string hint;
    bool hintSet = false;
    std::string look;  // font and colours as last copied
    int cursor = 0;
  } common_;
};

using TBindingFactory = std::function<std::unique_ptr<TBinding>(vcl::TControl* Control)>;

class TQtWidgetset {
 public:
  static TQtWidgetset& Instance();

  // Mapping for exactly the class named (ClassName()).
  void Register(const std::string& ClassName, TBindingFactory Factory);
  // Mapping for every class derived from T that has no exact mapping.
  template <class T>
  void RegisterBase(const std::string& BaseName, TBindingFactory Factory) {
    RegisterBaseMatch(
        BaseName, [](const vcl::TControl* c) { return dynamic_cast<const T*>(c) != nullptr; },
        std::move(Factory));
  }
  void RegisterBaseMatch(const std::string& BaseName,
                         std::function<bool(const vcl::TControl*)> Match, TBindingFactory Factory);
  // The name of the mapping a control gets (its class name, a base's name, "painted" or
  // "placeholder").
  std::string MappingName(const vcl::TControl* Control) const;

  // Brings the screen in line with the model now.
  void Sync();
  // The widget of a control (null while it has none).
  QWidget* WidgetFor(const vcl::TControl* Control) const;
  TBinding* BindingFor(const vcl::TControl* Control) const;
  // Widgets made by the widgetset that still exist.
  int LiveWidgetCount() const { return liveWidgets_; }
  // Runs the widget deletions that had to wait until an event returned.
  void FlushDeletions();
  // True while a user action runs on the model.
  bool InUserAction() const { return userDepth_ > 0; }
  // Runs a user action on the model: exceptions go to the application's handler; when the
  // outermost action ends, the screen is brought in line.
  void RunUser(const std::function<void()>& Action);

  // Called by the loop: a user action ended (the model's modal loop may have to look).
  std::function<void()> OnUserActionDone;

 private:
  friend class TBinding;
  friend class TFreeWatcher;
  TQtWidgetset();
  void EnsureTree(vcl::TControl* Control, TBinding* Parent);
  std::unique_ptr<TBinding> Make(vcl::TControl* Control) const;
  void Drop(vcl::TComponent* Component);
  void CountWidget(QWidget* W);
  void RegisterBuiltins();

  struct BaseEntry {
    std::string name;
    std::function<bool(const vcl::TControl*)> match;
    TBindingFactory factory;
  };
  std::map<std::string, TBindingFactory> exact_;
  std::vector<BaseEntry> bases_;
  // Keyed by the control's address (a freed control is told apart from a live one by it).
  std::map<const void*, std::unique_ptr<TBinding>> bindings_;
  std::vector<std::unique_ptr<TBinding>> graveyard_;
  std::unique_ptr<vcl::TComponent> watcher_;
  int liveWidgets_ = 0;
  int userDepth_ = 0;
  unsigned generation_ = 0;
  bool syncing_ = false;
  bool inUserTail_ = false;
  int screenCursor_ = 0;  // the model's Screen->Cursor as last shown
};

// Registration of the mappings of each unit (called once by the widgetset).
void RegisterFormMappings(TQtWidgetset& W);
void RegisterStdMappings(TQtWidgetset& W);
void RegisterComMappings(TQtWidgetset& W);
void RegisterPackMappings(TQtWidgetset& W);

}  // namespace vclqt
