// Menus on the screen: the form's main menu as a Qt menu bar, a control's popup menu as a Qt
// context menu. The Qt menus are rebuilt whenever the model's item tree shows differently; a
// triggered entry runs the model item's Click (AutoCheck, then the action or OnClick).
#include "MenuBindings.h"

#include <QAction>
#include <QMenu>
#include <QThread>
#include <QMenuBar>

#include "vcl/Forms.h"

namespace vclqt {

namespace {

int QtKey(vcl::Word vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return vk;
  if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + (vk - 0x70);
  switch (vk) {
    case vcl::VK_BACK:
      return Qt::Key_Backspace;
    case vcl::VK_TAB:
      return Qt::Key_Tab;
    case vcl::VK_RETURN:
      return Qt::Key_Return;
    case vcl::VK_ESCAPE:
      return Qt::Key_Escape;
    case vcl::VK_SPACE:
      return Qt::Key_Space;
    case vcl::VK_PRIOR:
      return Qt::Key_PageUp;
    case vcl::VK_NEXT:
      return Qt::Key_PageDown;
    case vcl::VK_END:
      return Qt::Key_End;
    case vcl::VK_HOME:
      return Qt::Key_Home;
    case vcl::VK_LEFT:
      return Qt::Key_Left;
    case vcl::VK_UP:
      return Qt::Key_Up;
    case vcl::VK_RIGHT:
      return Qt::Key_Right;
    case vcl::VK_DOWN:
      return Qt::Key_Down;
    case vcl::VK_INSERT:
      return Qt::Key_Insert;
    case vcl::VK_DELETE:
      return Qt::Key_Delete;
    default:
      return 0;
  }
}

bool Contains(const vcl::TMenuItem* root, const vcl::TMenuItem* item) {
  if (root == item) return true;
  for (int i = 0; i < root->Count(); ++i)
    if (Contains(root->Items(i), item)) return true;
  return false;
}

void Fill(QWidget* target, vcl::TMenuItem* parent, vcl::TMenuItem* root) {
  for (int i = 0; i < parent->Count(); ++i) {
    vcl::TMenuItem* item = parent->Items(i);
    if (!item->Visible) continue;
    if (item->IsLine()) {
      if (auto* m = qobject_cast<QMenu*>(target)) m->addSeparator();
      continue;
    }
    QString text = ToQt(item->Caption());
    if (item->Count() > 0) {
      auto* sub = new QMenu(text, target);
      sub->setEnabled(item->Enabled);
      Fill(sub, item, root);
      if (auto* bar = qobject_cast<QMenuBar*>(target))
        bar->addMenu(sub);
      else
        static_cast<QMenu*>(target)->addMenu(sub);
      continue;
    }
    auto* action = new QAction(text, target);
    action->setEnabled(item->Enabled);
    if (item->Checked() || item->AutoCheck || item->RadioItem) {
      action->setCheckable(true);
      action->setChecked(item->Checked());
    }
    if (item->ShortCut) {
      int key = QtKey(static_cast<vcl::Word>(item->ShortCut & 0xFF));
      int mods = 0;
      if (item->ShortCut & vcl::scShift) mods |= Qt::SHIFT;
      if (item->ShortCut & vcl::scCtrl) mods |= Qt::CTRL;
      if (item->ShortCut & vcl::scAlt) mods |= Qt::ALT;
      if (key) action->setShortcut(QKeySequence(key | mods));
      action->setShortcutContext(Qt::WindowShortcut);
    }
    if (!item->Hint.empty()) action->setStatusTip(ToQt(item->Hint));
    QObject::connect(action, &QAction::triggered, action, [root, item] {
      // The tree may have changed since the menu was built: only a live item runs.
      if (!Contains(root, item)) return;
      RunUserAction([item] { item->Click(); });
    });
    target->addAction(action);
  }
}

}  // namespace

std::string MenuSignature(const vcl::TMenuItem* item) {
  std::string s = item->Caption();
  s += '\x1f';
  s += char('0' + item->Enabled) + std::string(1, char('0' + item->Visible)) +
       char('0' + item->Checked()) + std::to_string(item->ShortCut);
  s += '{';
  for (int i = 0; i < item->Count(); ++i) s += MenuSignature(item->Items(i));
  s += '}';
  return s;
}

void BuildMenuBar(QMenuBar* Bar, vcl::TMainMenu* Menu) {
  Bar->clear();
  if (Menu) Fill(Bar, Menu->Items(), Menu->Items());
}

void ShowPopupMenu(vcl::TPopupMenu* Menu, vcl::TControl* Control, const QPoint& Global) {
  // The model's Popup shows the menu through the popup hook (ExecPopupMenu).
  RunUserAction([Menu, Control, Global] {
    Menu->PopupComponent = Control;
    Menu->Popup(Global.x(), Global.y());
  });
}

void ExecPopupMenu(vcl::TPopupMenu& Menu, int X, int Y) {
  if (!qApp || QThread::currentThread() != qApp->thread()) return;
  QMenu menu;
  Fill(&menu, Menu.Items(), Menu.Items());
  if (!menu.isEmpty()) menu.exec(QPoint(X, Y));
}

}  // namespace vclqt
