// Message-box, ShellExecute and device-change hooks, and the shell folders.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "win/hooks.h"
#include "win/registry.h"
#include "win/shell.h"

namespace {

// Checks the hooks that stand between the program and the desktop: message boxes, ShellExecute,
// device-change notices and shell folders. Scripted answers, hooks, subscriptions and folder
// overrides are state of the whole process, so a test that changes one puts it back or clears it
// before it ends. A message box first looks for a scripted answer; without one the test hook
// reports a failure, and with no hook at all the default button answers. The last part swaps
// environment variables through ScopedEnv to see how folder names are built.
TEST(MessageBoxHook, ScriptedAnswersAreTakenInOrderAndRecorded) {
  win::ScriptMessageBoxAnswer(win::IDNO);
  // The second argument is a part of the text that the box must show: "CANlib" is found in
  // "CANlib32.dll not found". The answer before it has no such condition.
  win::ScriptMessageBoxAnswer(win::IDRETRY, "CANlib");
  EXPECT_EQ(
      win::MessageBox(nullptr, "Save changes?", "Orvath", win::MB_YESNO | win::MB_ICONQUESTION),
      win::IDNO);
  EXPECT_EQ(win::MessageBox(nullptr, "CANlib32.dll not found", "Error", win::MB_RETRYCANCEL),
            win::IDRETRY);
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
  // Taking the log also empties it, as the last check of this group shows, so one copy is kept for
  // the comparisons.
  const auto log = win::TakeMessageBoxLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].text, "Save changes?");
  EXPECT_EQ(log[0].caption, "Orvath");
  EXPECT_EQ(log[0].type, win::MB_YESNO | win::MB_ICONQUESTION);
  EXPECT_EQ(log[1].answer, win::IDRETRY);
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());

  // An answer meant for another text stays queued.
  win::ScriptMessageBoxAnswer(win::IDOK, "expected text");
  // The answer is asked for directly rather than through MessageBox, because a box without a
  // matching answer would fail this test.
  int answer = 0;
  EXPECT_FALSE(win::TakeScriptedMessageBoxAnswer("other text", "c", win::MB_OK, &answer));
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 1u);
  // Removes the answer that was left over, which could otherwise reach a box in a later test.
  win::ClearMessageBoxScript();
}

// The failure raised by the hook is the expected result, so GoogleTest is told to collect it
// instead of failing this test.
TEST(MessageBoxHook, UnscriptedBoxFailsTheTestWithItsText) {
  testing::TestPartResultArray failures;
  {
    // The reporter lives just in this block. If it lasted longer, it would also swallow failures
    // of the checks that follow.
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // Even after the failure is reported the call returns an answer, here the second button,
    // Cancel.
    EXPECT_EQ(win::MessageBox(nullptr, "Hardware DLL was not found!", "Pimbrel",
                              win::MB_OKCANCEL | win::MB_DEFBUTTON2),
              win::IDCANCEL);
  }
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(
      std::string(failures.GetTestPartResult(0).message()).find("Hardware DLL was not found!"),
      std::string::npos);
}

// MB_DEFBUTTONn picks the nth button in the order in which the box type shows them; the icon bits
// do not matter. ABORTRETRYIGNORE with DEFBUTTON3 gives Ignore.
TEST(MessageBoxHook, DefaultButtonOfEveryType) {
  struct Case {
    win::UINT type;
    int answer;
  } cases[] = {
      {win::MB_OK, win::IDOK},
      {win::MB_OKCANCEL | win::MB_DEFBUTTON2, win::IDCANCEL},
      {win::MB_ABORTRETRYIGNORE | win::MB_DEFBUTTON3, win::IDIGNORE},
      {win::MB_YESNOCANCEL, win::IDYES},
      {win::MB_YESNO | win::MB_DEFBUTTON2 | win::MB_ICONWARNING, win::IDNO},
      {win::MB_RETRYCANCEL, win::IDRETRY},
      {win::MB_CANCELTRYCONTINUE | win::MB_DEFBUTTON3, win::IDCONTINUE},
      {win::MB_YESNO | win::MB_DEFBUTTON4, win::IDYES},  // past the last button: the first
  };
  for (const auto& c : cases) EXPECT_EQ(win::MessageBoxDefaultButton(c.type), c.answer) << c.type;

  // Headless (no hook): the default button answers.
  auto previous = win::SetMessageBoxHook(nullptr);
  EXPECT_EQ(win::MessageBox(nullptr, "headless", "test", win::MB_YESNO | win::MB_DEFBUTTON2),
            win::IDNO);
  // Puts back the hook that makes unscripted boxes fail; without it later tests would get default
  // answers unnoticed.
  win::SetMessageBoxHook(previous);
}

TEST(ShellExecuteHook, RequestsReachTheHook) {
  std::vector<win::ShellExecuteRequest> seen;
  // The hook's return value is passed on to the caller. In Win32 a ShellExecute result above 32
  // means success, so 33 is the smallest such value.
  auto previous = win::SetShellExecuteHook([&](const win::ShellExecuteRequest& r) -> intptr_t {
    seen.push_back(r);
    return 33;
  });
  const auto result = reinterpret_cast<intptr_t>(win::ShellExecute(
      nullptr, "open", "https://example.invalid/map", nullptr, nullptr, win::SW_SHOW));
  EXPECT_EQ(result, 33);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].operation, "open");
  EXPECT_EQ(seen[0].file, "https://example.invalid/map");
  EXPECT_EQ(seen[0].parameters, "");
  // Without a hook the built-in handling runs, and both calls below are chosen so that it has
  // nothing to start.
  win::SetShellExecuteHook(nullptr);
  // The default refuses what it cannot open without launching anything.
  EXPECT_EQ(reinterpret_cast<intptr_t>(
                win::ShellExecute(nullptr, "open", "/no/such/file.txt", nullptr, nullptr, 1)),
            win::SE_ERR_FNF);
  // The "print" verb is refused with another code than the missing file that "open" was given.
  EXPECT_EQ(
      reinterpret_cast<intptr_t>(win::ShellExecute(nullptr, "print", "x", nullptr, nullptr, 1)),
      win::SE_ERR_NOASSOC);
  win::SetShellExecuteHook(previous);
}

// A class that differs from the USB one, to show that the filter of a subscriber holds events
// back.
const win::GUID kOtherClass = {
    0x36FC9E60u, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// The first subscriber names a device class and the second does not. FireDeviceChange returns how
// many subscribers an event reached, which is compared along with what each of them recorded.
TEST(DeviceChange, SubscribersGetArrivalAndRemovalByClass) {
  std::vector<std::string> usb, all;
  win::HDEVNOTIFY a = win::RegisterDeviceNotification(
      [&](const win::DeviceChangeEvent& e) {
        // A plus marks an arrival and a minus stands for other events. The volume event has no
        // name, so it leaves a bare "-".
        usb.push_back((e.event == win::DBT_DEVICEARRIVAL ? "+" : "-") + e.name);
      },
      &win::GUID_DEVINTERFACE_USB_DEVICE);
  win::HDEVNOTIFY b = win::RegisterDeviceNotification([&](const win::DeviceChangeEvent& e) {
    all.push_back(e.deviceType == win::DBT_DEVTYP_VOLUME ? "volume" : e.name);
  });
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const std::string logger =
      "\\\\?\\USB#VID_16D0&PID_07C2#0001#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
  EXPECT_EQ(win::FireDeviceChange({win::DBT_DEVICEARRIVAL, win::DBT_DEVTYP_DEVICEINTERFACE,
                                   win::GUID_DEVINTERFACE_USB_DEVICE, logger, 0}),
            2);
  EXPECT_EQ(win::FireDeviceChange(
                {win::DBT_DEVICEARRIVAL, win::DBT_DEVTYP_DEVICEINTERFACE, kOtherClass, "other", 0}),
            1);
  // A volume event carries no device class, and the class filter does not apply to it: both
  // subscribers get it.
  EXPECT_EQ(win::FireDeviceChange(
                {win::DBT_DEVICEREMOVECOMPLETE, win::DBT_DEVTYP_VOLUME, {}, "", 1u << 4}),
            2);
  EXPECT_EQ(win::FireDeviceChange({win::DBT_DEVICEREMOVECOMPLETE, win::DBT_DEVTYP_DEVICEINTERFACE,
                                   win::GUID_DEVINTERFACE_USB_DEVICE, logger, 0}),
            2);
  EXPECT_EQ(usb, (std::vector<std::string>{"+" + logger, "-", "-" + logger}));
  EXPECT_EQ(all, (std::vector<std::string>{logger, "other", "volume", logger}));

  EXPECT_TRUE(win::UnregisterDeviceNotification(a));
  // A handle is good for one removal; the second try reports false.
  EXPECT_FALSE(win::UnregisterDeviceNotification(a));
  EXPECT_EQ(win::FireDeviceChange({win::DBT_DEVICEARRIVAL, win::DBT_DEVTYP_DEVICEINTERFACE,
                                   win::GUID_DEVINTERFACE_USB_DEVICE, logger, 0}),
            1);
  // The callbacks refer to the local vectors, so both subscriptions must be gone before the test
  // returns.
  win::UnregisterDeviceNotification(b);
  EXPECT_EQ(win::RegisterDeviceNotification(nullptr), nullptr);
}

// The three environment variables read here must be set before the test runs, because a null from
// std::getenv cannot be compared with a std::string.
TEST(ShellFolders, MapToTheProcessFoldersWithOverrides) {
  char path[win::MAX_PATH];
  ASSERT_EQ(win::SHGetFolderPath(nullptr, win::CSIDL_COMMON_APPDATA, nullptr, 0, path), win::S_OK);
  EXPECT_EQ(std::string(path), std::getenv("XDG_DATA_HOME"));
  ASSERT_EQ(win::SHGetFolderPath(nullptr, win::CSIDL_SYSTEM, nullptr, 0, path), win::S_OK);
  EXPECT_EQ(std::string(path), std::getenv("ORV_SYSTEM_DIR"));
  ASSERT_EQ(win::SHGetFolderPath(nullptr, win::CSIDL_APPDATA, nullptr, 0, path), win::S_OK);
  EXPECT_EQ(std::string(path), std::getenv("XDG_CONFIG_HOME"));

  // Neither "common" nor "data" exists yet, so the create flag has to make more than one level.
  // The trailing slash is there to see that it is dropped from the result.
  const std::string dir = orvtest::MakeTempDir("shell") + "/common/data/";
  win::SetShellFolderOverride(win::CSIDL_COMMON_APPDATA, dir);
  ASSERT_EQ(win::SHGetFolderPath(nullptr, win::CSIDL_COMMON_APPDATA | win::CSIDL_FLAG_CREATE,
                                 nullptr, 0, path),
            win::S_OK);
  EXPECT_EQ(std::string(path) + "/", dir);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // The folder that was created is open to its owner alone, mode 0700.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  win::SetShellFolderOverride(win::CSIDL_COMMON_APPDATA, "");
  ASSERT_EQ(win::SHGetFolderPath(nullptr, win::CSIDL_COMMON_APPDATA, nullptr, 0, path), win::S_OK);
  EXPECT_EQ(std::string(path), std::getenv("XDG_DATA_HOME"));

  EXPECT_EQ(win::SHGetFolderPath(nullptr, 0x7777, nullptr, 0, path), win::E_INVALIDARG);
  EXPECT_EQ(win::SHGetFolderPath(nullptr, win::CSIDL_SYSTEM, nullptr, 0, nullptr),
            win::E_INVALIDARG);
  // The slash and MAX_PATH letters make MAX_PATH + 1 characters, which cannot fit into the
  // caller's buffer even without the end mark.
  win::SetShellFolderOverride(win::CSIDL_PERSONAL, "/" + std::string(win::MAX_PATH, 'x'));
  EXPECT_EQ(win::SHGetFolderPath(nullptr, win::CSIDL_PERSONAL, nullptr, 0, path), win::E_FAIL);
  win::SetShellFolderOverride(win::CSIDL_PERSONAL, "");
}

}  // namespace

namespace {

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied because setenv may invalidate the pointer that getenv returned. A null
  // value removes the variable. The name is kept as a pointer, so it must outlive the object;
  // string literals do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Tells a variable that was not set from one that was set to an empty text, so that the
  // destructor can restore either state.
  bool had_ = false;
  std::string old_;
};

// Unsets the two ORV variables so that the folders are derived from the XDG ones, which point into
// a temporary folder.
TEST(ShellFolders, TheProgramNamesItsOwnFolder) {
  const std::string base = orvtest::MakeTempDir("product");
  ScopedEnv runtime("ORV_RUNTIME_DIR", nullptr);
  ScopedEnv xdgRuntime("XDG_RUNTIME_DIR", base.c_str());
  ScopedEnv registry("ORV_REGISTRY_FILE", nullptr);
  ScopedEnv config("XDG_CONFIG_HOME", (base + "/config").c_str());
  // Until the program names one, the folder is named after the program file.
  const std::string program = std::filesystem::canonical("/proc/self/exe").filename().string();
  EXPECT_EQ(win::GetProductFolderName(), program);
  EXPECT_EQ(win::GetRuntimeFolder(), base + "/" + program);
  win::SetProductFolderName("acme");
  EXPECT_EQ(win::GetRuntimeFolder(), base + "/acme");
  // MakeTempDir made just the base; the subfolder appears as a result of asking for the runtime
  // folder.
  EXPECT_TRUE(std::filesystem::is_directory(base + "/acme"));
  // The registry file follows the product name too, but below the configuration folder.
  EXPECT_EQ(win::GetRegistryFileName(), base + "/config/acme/registry.txt");
  // Takes the name back, so that later tests again get the folder named after the program file.
  win::SetProductFolderName("");
  EXPECT_EQ(win::GetProductFolderName(), program);
}

}  // namespace
