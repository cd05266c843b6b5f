// Test guard for modal forms: a modal form that no script takes fails the running test with
// its class and caption (and is cancelled), and leftover scripts are dropped after each test.
#pragma once

#include <gtest/gtest.h>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"

namespace orvtest {

class ModalGuard : public testing::EmptyTestEventListener {
 public:
  static void Install() {
    static bool done = false;
    if (done) return;
    done = true;
    vcl::SetUnscriptedModalHandler([](vcl::TCustomForm& f) {
      ADD_FAILURE() << "unscripted modal form " << f.ClassName() << " [" << f.Caption() << "]";
      return vcl::mrCancel;
    });
    testing::UnitTest::GetInstance()->listeners().Append(new ModalGuard);
  }
  void OnTestStart(const testing::TestInfo&) override {
    vcl::ClearModalScripts();
    vcl::ClearDialogScripts();
    vcl::TakeMessageDlgLog();
    vcl::Application->ResetTerminated();
  }
};

// Installs the guard before the first test of the executable runs.
struct ModalGuardEnvironment : testing::Environment {
  void SetUp() override { ModalGuard::Install(); }
};

// One registration per executable, whichever of its files include this header.
inline testing::Environment* const kModalGuardEnvironment =
    testing::AddGlobalTestEnvironment(new ModalGuardEnvironment);

}  // namespace orvtest
