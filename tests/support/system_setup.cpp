// Registry, shell-folder and hook set-up of a test process: every process gets its own registry
// file, shell and run-time folders under its temporary root (through the environment, so helper
// processes it starts share them), a message-box hook that answers from the script of
// win::ScriptMessageBoxAnswer and fails the test on a box nobody scripted, and a ShellExecute
// hook that launches nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "process.h"
#include "win/hooks.h"
#include "win/shell.h"

namespace orvtest {

namespace {

void SetFolderVariable(const char* name, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  ::setenv(name, folder.c_str(), 1);
}

int TestMessageBox(win::HWND, const std::string& text, const std::string& caption, win::UINT type) {
  int answer = 0;
  if (win::TakeScriptedMessageBoxAnswer(text, caption, type, &answer)) return answer;
  ADD_FAILURE() << "unscripted message box [" << caption << "]: " << text;
  return win::MessageBoxDefaultButton(type);
}

// Each test starts with an empty script and log.
class MessageBoxScriptReset : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { win::ClearMessageBoxScript(); }
};

}  // namespace

void SetUpSystem(const std::string& root) {
  const std::filesystem::path base(root);
  std::error_code ec;
  std::filesystem::create_directories(base / "registry", ec);
  ::setenv("ORV_REGISTRY_FILE", (base / "registry" / "registry.txt").c_str(), 1);
  SetFolderVariable("XDG_DATA_HOME", base / "xdg" / "data");
  SetFolderVariable("XDG_CONFIG_HOME", base / "xdg" / "config");
  SetFolderVariable("XDG_DOCUMENTS_DIR", base / "documents");
  SetFolderVariable("ORV_SYSTEM_DIR", base / "system");
  SetFolderVariable("ORV_RUNTIME_DIR", base / "run");
  std::filesystem::permissions(base / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);

  win::SetMessageBoxHook(TestMessageBox);
  win::SetShellExecuteHook([](const win::ShellExecuteRequest&) -> intptr_t { return 42; });
  testing::UnitTest::GetInstance()->listeners().Append(new MessageBoxScriptReset);
}

}  // namespace orvtest
