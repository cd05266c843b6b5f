// Binding classes shared by the mapping units of the widgetset.
#pragma once

#include <QImage>
#include <QWidget>

#include <vector>

#include "vclqt/Widgetset.h"

class QKeyEvent;

namespace vclqt {

// Makes a binding of class B for a control of class C.
template <class B, class C>
TBindingFactory Factory() {
  return [](vcl::TControl* c) -> std::unique_ptr<TBinding> {
    return std::make_unique<B>(static_cast<C*>(c));
  };
}

// The model's key code and shift state of a Qt key event; key 0 for keys the model has no
// code for.
vcl::Word VirtualKey(const QKeyEvent* Event);
vcl::TShiftState ShiftState(Qt::KeyboardModifiers Modifiers);
vcl::TShiftState MouseShift(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons);

// The pixels of a bitmap the model painted, as a Qt image (null when the bitmap is empty).
QImage ToQImage(const vcl::TBitmap& Bitmap);

// A widget that shows a bitmap the model painted; mouse input goes to the model.
class TPaintedWidget : public QWidget {
 public:
  explicit TPaintedWidget(vcl::TControl* Control);
  // Paints the control through the model and repaints when the pixels changed.
  void Refresh();
  const QImage& Image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;
  void mouseDoubleClickEvent(QMouseEvent* E) override;
  void mouseMoveEvent(QMouseEvent* E) override;

 private:
  friend class TPaintedBinding;
  vcl::TControl* control_;
  class TPaintedBinding* binding_ = nullptr;
  std::vector<uint8_t> pixels_;
  QImage image_;
  int pressX_ = -1, pressY_ = -1;
};

// Graphic and custom controls without a mapping of their own: painted by the model.
class TPaintedBinding : public TBinding {
 public:
  explicit TPaintedBinding(vcl::TControl* Control);
  void RunUser(const std::function<void()>& Action) { User(Action); }

 protected:
  void CopyValues() override;
  bool FilterEvent(QObject* Target, QEvent* Event) override;
};

// A class without mapping: a marked frame that still hosts the control's children.
class TPlaceholderBinding : public TBinding {
 public:
  explicit TPlaceholderBinding(vcl::TControl* Control);
};

// A plain container (frames, panels without drawing of their own).
class TContainerBinding : public TBinding {
 public:
  explicit TContainerBinding(vcl::TControl* Control);
};

// Routes keys of a windowed control to the model (KeyDown, KeyPress, KeyUp) and eats them, so
// the model's own key handling decides what changes; used by edits.
bool RouteKeyToModel(vcl::TWinControl* Control, QEvent* Event);

}  // namespace vclqt
