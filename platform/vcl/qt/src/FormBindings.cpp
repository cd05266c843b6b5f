// Forms as top-level Qt windows: caption, client size and position, border style, modality; the
// user's close, resize, move and activation go to the model.
#include <QCloseEvent>
#include <QMenuBar>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "Bindings.h"
#include "MenuBindings.h"
#include "vcl/Forms.h"

namespace vclqt {

namespace {

class TFormBinding : public TBinding {
 public:
  // The window holds the main menu's bar above the client area, where the controls go; the
  // model's client size is the client area's.
  explicit TFormBinding(vcl::TCustomForm* F)
      : TBinding(F, new QWidget(nullptr, Qt::Window), MappingKind::Widget), form_(F) {
    QWidget* w = Widget();
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    bar_ = new QMenuBar(w);
    bar_->hide();
    client_ = new QWidget(w);
    layout->setMenuBar(bar_);
    layout->addWidget(client_, 1);
  }

  void AdoptChild(TBinding& Child) override {
    if (Child.Widget()) Child.Widget()->setParent(client_);
  }

 protected:
  void CopyValues() override {
    QWidget* w = Widget();
    vcl::TCustomForm* f = form_;
    if (ParentBinding()) return;  // a form placed inside a control is laid out as a child
    QString title = ToQt(f->Caption());
    if (w->windowTitle() != title) w->setWindowTitle(title);
    ApplyFlags();
    CopyMenu();
    QSize client(std::max(1, f->ClientWidth()), std::max(1, f->ClientHeight()));
    QSize outer(client.width(), client.height() + BarHeight());
    if (w->size() != outer) {
      ++ownChange_;
      w->resize(outer);
      --ownChange_;
    }
    if (f->BorderStyle() != vcl::bsSizeable && f->BorderStyle() != vcl::bsSizeToolWin)
      w->setFixedSize(outer);
    else if (w->minimumSize() == w->maximumSize())
      w->setMinimumSize(0, 0), w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (w->pos() != QPoint(f->Left(), f->Top())) {
      ++ownChange_;
      w->move(f->Left(), f->Top());
      --ownChange_;
    }
    bool modal = f->FormState().Contains(vcl::fsModal);
    Qt::WindowModality wanted = modal ? Qt::ApplicationModal : Qt::NonModal;
    if (w->windowModality() != wanted) {
      bool was = w->isVisible();
      if (was) w->hide();
      w->setWindowModality(wanted);
      if (was && f->Visible()) w->show();
    }
    if (f->Visible() != w->isVisible()) {
      ++ownChange_;
      w->setVisible(f->Visible());
      --ownChange_;
      if (f->Visible()) w->raise();
    }
    // The model's focused control gets the keyboard when this window is the active one.
    if (vcl::TWinControl* focused = f->ActiveControl()) {
      QWidget* fw = TQtWidgetset::Instance().WidgetFor(focused);
      if (fw && w->isActiveWindow() && !fw->hasFocus()) fw->setFocus(Qt::OtherFocusReason);
    }
  }

  bool FilterEvent(QObject* Target, QEvent* Event) override {
    if (Target != Widget()) return TBinding::FilterEvent(Target, Event);
    vcl::TCustomForm* f = form_;
    switch (Event->type()) {
      case QEvent::Close:
        // The model decides: OnCloseQuery, OnClose, hide or free (the main form ends the run).
        if (Event->spontaneous()) {
          Event->ignore();
          User([f] { f->Close(); });
          return true;
        }
        return false;
      case QEvent::Resize:
        // Resizes not made here come from the user or the window system.
        if (!ownChange_) {
          QSize s = static_cast<QResizeEvent*>(Event)->size();
          s.setHeight(std::max(0, s.height() - BarHeight()));
          if (s.width() != f->ClientWidth() || s.height() != f->ClientHeight())
            User([f, s] {
              vcl::TPoint fr = f->FrameSize();
              f->SetBounds(f->Left(), f->Top(), s.width() + fr.X, s.height() + fr.Y);
            });
        }
        return false;
      case QEvent::Move:
        if (!ownChange_) {
          QPoint p = Widget()->pos();
          if (p.x() != f->Left() || p.y() != f->Top())
            User([f, p] { f->SetBounds(p.x(), p.y(), f->Width(), f->Height()); });
        }
        return false;
      case QEvent::WindowActivate:
        if (f->Visible() && !f->Active()) User([f] { f->Activate(); });
        return false;
      default:
        return TBinding::FilterEvent(Target, Event);
    }
  }

 private:
  int BarHeight() const { return bar_->isVisibleTo(Widget()) ? bar_->sizeHint().height() : 0; }
  void CopyMenu() {
    std::string sig = form_->Menu ? MenuSignature(form_->Menu->Items()) : std::string();
    if (sig == menuSig_ && form_->Menu == menu_) return;
    menuSig_ = sig;
    menu_ = form_->Menu;
    BuildMenuBar(bar_, menu_);
    bar_->setVisible(menu_ && menu_->Items()->Count() > 0);
  }
  void ApplyFlags() {
    Qt::WindowFlags flags = Qt::Window;
    switch (form_->BorderStyle()) {
      case vcl::bsNone:
        flags |= Qt::FramelessWindowHint;
        break;
      case vcl::bsDialog:
        flags = Qt::Dialog;
        break;
      case vcl::bsToolWindow:
      case vcl::bsSizeToolWin:
        flags = Qt::Tool;
        break;
      default:
        break;
    }
    // The title bar's buttons follow BorderIcons: close with the system menu; minimise and
    // maximise with it too, on single and sizeable windows only.
    if (form_->BorderStyle() != vcl::bsNone) {
      const vcl::TBorderIcons& icons = form_->BorderIcons;
      const bool system = icons.Contains(vcl::biSystemMenu);
      const bool sized =
          form_->BorderStyle() == vcl::bsSingle || form_->BorderStyle() == vcl::bsSizeable;
      flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
      if (system) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      if (system && sized && icons.Contains(vcl::biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
      if (system && sized && icons.Contains(vcl::biMaximize)) flags |= Qt::WindowMaximizeButtonHint;
    }
    if (form_->FormStyle == vcl::fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
    if (flags != appliedFlags_) {
      bool was = Widget()->isVisible();
      Widget()->setWindowFlags(flags);
      appliedFlags_ = flags;
      if (was) Widget()->show();
    }
  }

  vcl::TCustomForm* form_;
  QMenuBar* bar_;
  QWidget* client_;
  vcl::TMainMenu* menu_ = nullptr;
  std::string menuSig_;
  Qt::WindowFlags appliedFlags_ = Qt::Window;
  int ownChange_ = 0;
};

// Frames and plain windowed controls: a container for their children.
class TFrameBinding : public TContainerBinding {
 public:
  using TContainerBinding::TContainerBinding;
};

}  // namespace

void RegisterFormMappings(TQtWidgetset& W) {
  W.RegisterBase<vcl::TCustomForm>("TCustomForm", Factory<TFormBinding, vcl::TCustomForm>());
  W.RegisterBase<vcl::TFrame>("TFrame", Factory<TFrameBinding, vcl::TControl>());
}

}  // namespace vclqt
