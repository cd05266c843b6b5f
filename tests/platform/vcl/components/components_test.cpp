// Components: ownership, names, FindComponent, loading state and free notification.
#include <gtest/gtest.h>

#include "modal_guard.h"
#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"

using namespace vcl;

namespace {

// Counts destructions, so tests see what an owner frees.
struct Counted : TComponent {
  Counted(TComponent* owner, int* count) : TComponent(owner), count_(count) {}
  ~Counted() override { ++*count_; }
  int* count_;
};

// A form that builds its controls in code, as the program's forms do: the edit sits inside a
// panel but is owned by the form.
class TTestForm : public TForm {
 public:
  explicit TTestForm(TComponent* owner) : TForm(owner) {
    SetName("frmTest");
    pnlTop = new TPanel(this);
    pnlTop->SetName("pnlTop");
    pnlTop->SetParent(this);
    edtValue = new TEdit(this);
    edtValue->SetName("edtValue");
    edtValue->SetParent(pnlTop);
    edtValue->OnChange = [this](TObject*) { ++changes; };
    edtValue->SetText("typed while loading");
  }
  TPanel* pnlTop;
  TEdit* edtValue;
  int changes = 0;
};

TEST(Components, FindComponentGoesByOwnerIgnoresCaseAndIsNotRecursive) {
  std::unique_ptr<TTestForm> f(TCustomForm::Create<TTestForm>(nullptr));
  EXPECT_EQ(f->FindComponent("EDTVALUE"), f->edtValue);  // parent is the panel, owner the form
  EXPECT_EQ(f->FindComponent("pnltop"), f->pnlTop);
  EXPECT_EQ(f->FindComponent("missing"), nullptr);
  EXPECT_EQ(f->FindComponent(""), nullptr);

  // A component owned by an owned component is not found from the form.
  auto* inner = new TComponent(f->pnlTop);
  inner->SetName("innerThing");
  EXPECT_EQ(f->FindComponent("innerThing"), nullptr);
  EXPECT_EQ(f->pnlTop->FindComponent("innerthing"), inner);
}

TEST(Components, DuplicateOrInvalidNamesRaise) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  a->SetName("Alpha");
  auto* b = new TComponent(&owner);
  EXPECT_THROW(b->SetName("ALPHA"), EComponentError);
  EXPECT_EQ(b->Name(), "");
  EXPECT_THROW(b->SetName("1abc"), EComponentError);
  EXPECT_THROW(b->SetName("with space"), EComponentError);
  b->SetName("Beta");
  a->SetName("alpha");  // renaming itself with another case is fine
  EXPECT_EQ(a->Name(), "alpha");
  // Components of other owners may share the name.
  TComponent other(nullptr);
  auto* c = new TComponent(&other);
  EXPECT_NO_THROW(c->SetName("Alpha"));
}

TEST(Components, OwnerFreesWhatItOwnsAndFreedChildLeavesItsOwner) {
  int count = 0;
  auto* owner = new TComponent(nullptr);
  auto* a = new Counted(owner, &count);
  new Counted(a, &count);  // owned by a: freed with a
  new Counted(owner, &count);
  EXPECT_EQ(owner->ComponentCount(), 2);
  delete a;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(owner->ComponentCount(), 1);
  delete owner;
  EXPECT_EQ(count, 3);
}

TEST(Components, FreeingAFormFreesItsControlsWhateverTheirParent) {
  int count = 0;
  auto* f = TCustomForm::Create<TTestForm>(nullptr);
  new Counted(f, &count);
  f->Free();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Screen->FormCount(), 0);
}

TEST(Components, PropertyWritesWhileLoadingFireNoHandlers) {
  std::unique_ptr<TTestForm> f(TCustomForm::Create<TTestForm>(nullptr));
  EXPECT_EQ(f->changes, 0);
  EXPECT_FALSE(f->Loading());
  EXPECT_FALSE(f->edtValue->ComponentState().Contains(csLoading));
  EXPECT_FALSE(f->edtValue->ComponentState().Contains(csDesigning));
  f->edtValue->SetText("now");
  EXPECT_EQ(f->changes, 1);
}

TEST(Components, ReferencesDropWhenTheReferencedComponentIsFreed) {
  std::unique_ptr<TForm> f(TCustomForm::Create<TForm>(nullptr));
  auto* list = new TActionList(f.get());
  auto* act = new TAction(f.get());
  act->SetActionList(list);
  act->SetCaption("Run");
  auto* btn = new TButton(f.get());
  btn->SetParent(f.get());
  btn->SetAction(act);
  auto* item = new TMenuItem(f.get());
  item->SetAction(act);
  auto* menu = new TPopupMenu(f.get());
  btn->SetPopupMenu(menu);
  EXPECT_EQ(btn->Caption(), "Run");

  delete act;  // the button, the menu item and the list must not keep it
  EXPECT_EQ(btn->Action(), nullptr);
  EXPECT_EQ(item->Action(), nullptr);
  EXPECT_EQ(list->ActionCount(), 0);
  delete menu;
  EXPECT_EQ(btn->PopupMenu(), nullptr);
  btn->Click();  // no action, no handler: nothing to run and nothing dangling
}

// An action that notes when it is freed, and clients that note, when they are freed, whether
// they still hold an action that is gone.
struct TNotingAction : TAction {
  TNotingAction(TComponent* AOwner, bool& Alive) : TAction(AOwner), alive(Alive) { alive = true; }
  ~TNotingAction() override { alive = false; }
  bool& alive;
};
template <class Client>
struct TNoting : Client {
  TNoting(TComponent* AOwner, const bool& Alive, int& Dangling)
      : Client(AOwner), alive(Alive), dangling(Dangling) {}
  ~TNoting() override { dangling += this->Action() != nullptr && !alive; }
  const bool& alive;
  int& dangling;
};

TEST(Components, ActionFreedBeforeItsClientsDuringOwnerDestruction) {
  // Clients made before the action may be freed after it: none may still hold it then
  // (AddressSanitizer also checks that nothing touches the freed action).
  bool alive = false;
  int dangling = 0;
  auto* f = TCustomForm::Create<TForm>(nullptr);
  auto* item = new TNoting<TMenuItem>(f, alive, dangling);
  auto* btn = new TNoting<TButton>(f, alive, dangling);
  btn->SetParent(f);
  auto* act = new TNotingAction(f, alive);
  btn->SetAction(act);
  item->SetAction(act);
  ASSERT_EQ(btn->Action(), act);
  f->Free();
  EXPECT_FALSE(alive);
  EXPECT_EQ(dangling, 0);
}

}  // namespace
