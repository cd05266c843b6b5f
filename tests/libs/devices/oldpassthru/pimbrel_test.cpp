// The older pass-through library loaded by handle as a J2534 02.02 host loads it, found through
// its registry entry, with the transport picked in its selection window by script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Pimbrel.h"
#include "plessor_standin.h"
#include "softing_standin.h"
#include "Gorvale.h"
#include "HostFrame.h"
#include "sim/SimEcu.h"
#include "usb/sim.h"
#include "usb/usb.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "win/clock.h"
#include "win/hooks.h"
#include "win/imports.h"
#include "win/library.h"
#include "win/registry.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The static is filled on the first call, which SetUp makes, and keeps that folder even if a test
// changes directory later. RegistrationKeepsALongFolderWhole depends on this to find its way back.
std::string OutFolder() {
  char cwd[4096];
  static const std::string path = ::getcwd(cwd, sizeof cwd);
  return path;
}

// Protocol 5 is CAN in J2534. Tests put four identifier bytes in front of the payload. The data
// must fit in m.Data, as the copy has no bound of its own.
PASSTHRU_MSG Message(Bytes data, uint32_t protocol = 5) {
  PASSTHRU_MSG m{};
  m.ProtocolID = protocol;
  m.DataSize = static_cast<uint32_t>(data.size());
  std::copy(data.begin(), data.end(), m.Data);
  return m;
}

// DataSize comes from the library under test, so it is capped at the 4128 bytes of the Data array
// before it is used as a range.
Bytes DataOf(const PASSTHRU_MSG& m) { return Bytes(m.Data, m.Data + std::min(m.DataSize, 4128u)); }

// The window's answer: a radio button (1000 to 1002) and OK, or cancel (0).
void ScriptWindow(int control) {
  // This just queues the script; it runs when the window named TransportSelection opens. It must
  // therefore be queued before the connect call that opens the window.
  vcl::ScriptModalForm(
      [control](vcl::TCustomForm& f) {
        if (control == 0) {
          f.SetModalResult(vcl::mrCancel);
          return;
        }
        // The button is found by its component name, so 1002 looks for "rb1002". A failed ASSERT
        // in here leaves the lambda, not the test.
        auto* rb =
            dynamic_cast<vcl::TRadioButton*>(f.FindComponent("rb" + std::to_string(control)));
        ASSERT_NE(rb, nullptr);
        EXPECT_EQ(rb->Tag(), control);
        // The choice has to be set before OK is clicked, since the click ends the dialog with
        // whatever is selected at that moment.
        rb->SetChecked(true);
        auto* ok = dynamic_cast<vcl::TButton*>(f.FindComponent("btnOK"));
        ASSERT_NE(ok, nullptr);
        ok->Click();
      },
      "TransportSelection");
}

// Queues OK as the answer to the next box and names its expected text. TearDown fails the test if
// a queued answer is left over, so a box that never appears is noticed.
void ExpectBox(const std::string& text) { win::ScriptMessageBoxAnswer(win::IDOK, text); }

// Loads the library afresh for each test, binds its exports and registers it in an empty registry.
// Derived fixtures call this SetUp and TearDown and add their transport's far end around them.
class PimbrelTest : public testing::Test {
 protected:
  struct Api {
// PIMBREL_EXPORTS expands this macro once per export, giving each a typed pointer named after it.
// SetUp expands the same list again to bind the pointers, so the two cannot drift apart.
#define PIMBREL_API_FIELD(result, name, args) Pimbrel_##name name = nullptr;
    PIMBREL_EXPORTS(PIMBREL_API_FIELD)
#undef PIMBREL_API_FIELD
  } api;

  void SetUp() override {
    // Without the old registry file the entry lands in Vendor0, the key that SetEntry and several
    // tests name outright.
    std::filesystem::remove(win::GetRegistryFileName());
    module_ = win::LoadLibrary((OutFolder() + "/Pimbrel.so").c_str());
    ASSERT_NE(module_, nullptr);
    win::ImportTable table(module_);
#define PIMBREL_API_BIND(result, name, args) table.Bind(api.name, #name);
    PIMBREL_EXPORTS(PIMBREL_API_BIND)
#undef PIMBREL_API_BIND
    ASSERT_TRUE(table.Ok()) << table.Error();
    // The transports are looked up through the registry entry, so a connect before this call would
    // find no library.
    api.RegisterVectorDll();
  }
  // The library under test goes first, while the transports it may still be using are loaded. The
  // script checks come last, because unloading might also bring up a box.
  void TearDown() override {
    if (module_) win::FreeLibrary(module_);
    if (plessor_) {
      // The reset needs the library in memory, so it precedes the release; it also undoes settings
      // such as a claimed length.
      PlessorControl(kPlessorReset, 0);
      win::FreeLibrary(plessor_);
    }
    if (stub_) win::FreeLibrary(stub_);
    // Leftover answers are reported and then cleared, so that one failing test does not feed its
    // scripts to the next.
    EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
    EXPECT_EQ(vcl::PendingModalScripts(), 0u);
    win::ClearMessageBoxScript();
    vcl::ClearModalScripts();
  }

  // A value of our entry's Devices\Device1 key (the entry is Vendor0 in a fresh registry).
  static void SetEntry(const char* name, const std::string& value) {
    // Creating a key that exists just opens it, so this changes one value of the registered entry
    // and leaves the others alone.
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\PassThruSupport\\Vendor0\\Devices\\Device1", 0,
                                  nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    // The stored size counts the terminating zero, as REG_SZ data should.
    win::RegSetValueEx(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                       static_cast<win::DWORD>(value.size() + 1));
    win::RegCloseKey(key);
  }

  // Plessor as the loaded library sees it (the same handle).
  int32_t PlessorControl(int what, int value) {
    // Loads the library on first use and keeps the reference until TearDown. Any check that
    // Plessor.so has been unloaded must therefore come before the first PlessorControl or
    // PlessorLog of a test.
    if (!plessor_) plessor_ = win::LoadLibrary((OutFolder() + "/Plessor.so").c_str());
    auto f = win::GetProcAddressAs<Plessor_StandinControl>(plessor_, "PlessorStandinControl");
    return f ? f(what, value) : 0;
  }
  // Collects log lines until the library returns zero. Tests also call it with the result ignored,
  // to drop lines of earlier steps before the call they want to look at.
  std::vector<std::string> PlessorLog() {
    std::vector<std::string> lines;
    if (!plessor_) plessor_ = win::LoadLibrary((OutFolder() + "/Plessor.so").c_str());
    auto f = win::GetProcAddressAs<Plessor_StandinLog>(plessor_, "PlessorStandinLog");
    char line[256];
    while (f && f(line, sizeof line)) lines.emplace_back(line);
    return lines;
  }
  static std::vector<std::string> Matching(const std::vector<std::string>& log,
                                           const std::string& start) {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.rfind(start, 0) == 0) out.push_back(l);
    return out;
  }

  // Scripts the window, then connects. The window opens for refused connects as well: protocol 6,
  // or a channel already open, still uses up its script, otherwise TearDown would find it pending.
  int32_t Connect(int control, uint32_t* channel, uint32_t protocol = 5) {
    ScriptWindow(control);
    return api.PassThruConnect(protocol, 0, channel);
  }
  std::string LastErrorText() {
    char text[128];
    // The buffer starts full of 'Z', so a text copied without its terminator would show up with a
    // tail of Zs instead of passing by luck on zeroed memory.
    std::memset(text, 'Z', sizeof text);
    EXPECT_EQ(api.PassThruGetLastError(text), 0);
    return text;
  }

  win::HMODULE module_ = nullptr;
  win::HMODULE plessor_ = nullptr;
  win::HMODULE stub_ = nullptr;
};

// ---- registry entry -----------------------------------------------------------------------------

std::vector<std::pair<std::string, Bytes>> ValuesOf(const std::string& path) {
  // Returns the values in enumeration order, which lets a test compare order as well as content. A
  // missing key gives an empty list, and any enumeration error ends it.
  std::vector<std::pair<std::string, Bytes>> values;
  win::HKEY key = nullptr;
  if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_READ, &key) != 0)
    return values;
  for (win::DWORD i = 0;; ++i) {
    char name[256];
    win::BYTE data[512];
    // The sizes go in as capacity and come back as length, so they have to be set again for each
    // value.
    win::DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
    if (win::RegEnumValue(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != 0) break;
    // The terminator of a string is taken off so that it compares equal to Text(). Numbers stay as
    // raw little-endian bytes: 0x33 reads as 33 00 00 00.
    if (type == win::REG_SZ && dataSize) --dataSize;
    values.emplace_back(std::string(name, nameSize), Bytes(data, data + dataSize));
  }
  win::RegCloseKey(key);
  return values;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A missing key counts as 0, the same as a key without subkeys.
win::DWORD SubKeyCount(const char* path) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, path, 0, win::KEY_READ, &key) != 0) return 0;
  win::DWORD n = 0;
  win::RegQueryInfoKey(key, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr);
  win::RegCloseKey(key);
  return n;
}

// Makes a foreign entry that holds a Name and nothing else, enough to occupy the key.
void OtherVendor(const std::string& key, const char* name) {
  win::HKEY k = nullptr;
  ASSERT_EQ(
      win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, ("SOFTWARE\\PassThruSupport\\" + key).c_str(), 0,
                          nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k, nullptr),
      0);
  win::RegSetValueEx(k, "Name", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(name),
                     static_cast<win::DWORD>(std::strlen(name) + 1));
  win::RegCloseKey(k);
}

TEST_F(PimbrelTest, RegistrationWritesOneEntryWithItsValuesInOrder) {
  const std::string f = OutFolder();
  EXPECT_EQ(ValuesOf("SOFTWARE\\PassThruSupport\\Vendor0"),
            (std::vector<std::pair<std::string, Bytes>>{{"Id", {0x33, 0, 0, 0}},
                                                        {"Name", Text("OrvathTechnology")}}));
  EXPECT_EQ(
      ValuesOf("SOFTWARE\\PassThruSupport\\Vendor0\\Devices\\Device1"),
      (std::vector<std::pair<std::string, Bytes>>{{"ConfigApplication", Text("PimbrelClient.EXE")},
                                                  {"DeviceID", {1, 0, 0, 0}},
                                                  {"FunctionLibrary", Text(f + "\\Pimbrel.dll")},
                                                  {"Quenby2TLibrary", Text(f + "\\Gorvale.dll")},
                                                  {"VectorCardLibrary", Text(f + "\\Yarrin.dll")},
                                                  {"RS232Library", Text(f + "\\Plessor.dll")},
                                                  {"ErrorDescFile", Text(f + "\\Errors.txt")},
                                                  {"Name", Text("Pimbrel")},
                                                  {"ProtocolsSupported", Text("CAN")}}));
  // Registering again must find the existing entry and reuse it: the count stays 1 and no Vendor1
  // appears.
  api.RegisterVectorDll();
  EXPECT_EQ(SubKeyCount("SOFTWARE\\PassThruSupport"), 1u);
}

TEST_F(PimbrelTest, RegistrationAfterOtherVendorsTakesTheFirstFreeKey) {
  // SetUp has already registered the library in Vendor0, so the registry is emptied before the
  // other vendors move in.
  std::filesystem::remove(win::GetRegistryFileName());
  OtherVendor("Vendor0", "Maker A");
  OtherVendor("Vendor1", "Maker B");
  api.RegisterVectorDll();
  EXPECT_EQ(ValuesOf("SOFTWARE\\PassThruSupport\\Vendor2").size(), 2u);
  // A host finds the function library, and a connect finds its transport through the entry.
  win::HKEY k = nullptr;
  ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE,
                              "SOFTWARE\\PassThruSupport\\Vendor2\\Devices\\Device1", 0,
                              win::KEY_READ, &k),
            0);
  char path[256];
  win::DWORD size = sizeof path, type = 0;
  ASSERT_EQ(win::RegQueryValueEx(k, "FunctionLibrary", nullptr, &type,
                                 reinterpret_cast<win::BYTE*>(path), &size),
            0);
  win::RegCloseKey(k);
  // The entry names Pimbrel.dll with a backslash while SetUp loaded Pimbrel.so. Both must lead to
  // the same module, so this is a second reference, given back below.
  win::HMODULE host = win::LoadLibrary(path);
  EXPECT_EQ(host, module_);
  for (const char* name : kPimbrelExportNames)
    EXPECT_NE(win::GetProcAddress(host, name), nullptr) << name;
  win::FreeLibrary(host);
  uint32_t ch = 0;
  // Success here shows that the library finds its own entry in Vendor2 and does not take Vendor0
  // for granted.
  EXPECT_EQ(Connect(1002, &ch), 0);
  EXPECT_EQ(ch, 3u);
  EXPECT_EQ(api.PassThruDisconnect(3), 0);

  // Vendor<N> held by another vendor while a lower number is free.
  std::filesystem::remove(win::GetRegistryFileName());
  OtherVendor("Vendor1", "Maker B");
  api.RegisterVectorDll();
  EXPECT_EQ(ValuesOf("SOFTWARE\\PassThruSupport\\Vendor1")[0].second, Text("Maker B"));
  // Vendor0 is free in this registry, yet the new entry is expected in Vendor2, with Vendor1 left
  // to its owner.
  EXPECT_EQ(ValuesOf("SOFTWARE\\PassThruSupport\\Vendor2").size(), 2u);
}

TEST_F(PimbrelTest, RegistrationKeepsALongFolderWhole) {
  std::filesystem::remove(win::GetRegistryFileName());
  // Eighty more characters on top of the normal folder make the registered paths long enough to
  // show any cut.
  const std::string folder = OutFolder() + "/" + std::string(80, 'f');
  std::filesystem::create_directories(folder);
  // Registration takes its paths from the current directory, so the change must be in force during
  // the call and be undone straight after, before other relative paths are used.
  ASSERT_EQ(::chdir(folder.c_str()), 0);
  api.RegisterVectorDll();
  ASSERT_EQ(::chdir(OutFolder().c_str()), 0);
  const auto values = ValuesOf("SOFTWARE\\PassThruSupport\\Vendor0\\Devices\\Device1");
  // The count guards the index below: values[2] is FunctionLibrary in the order that registration
  // writes.
  ASSERT_EQ(values.size(), 9u);
  EXPECT_EQ(values[2].second, Text(folder + "\\Pimbrel.dll"));
  std::filesystem::remove_all(folder);
}

// ---- the road over the RS-232 transport
// -----------------------------------------------------------

class PimbrelEcuTest : public PimbrelTest {
 protected:
  void SetUp() override {
    PimbrelTest::SetUp();
    sim::SimEcuConfig config;
    // The reply to a 10 03 request: 50 is 10 + 40, the positive answer in UDS, followed by the
    // session and four timing bytes.
    config.reply = {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4};
    ecu_ = std::make_unique<sim::SimEcu>(config);
  }
  // The base class unloads the library first, which ends a periodic message still running, and the
  // ECU that receives it is destroyed afterwards.
  void TearDown() override {
    PimbrelTest::TearDown();
    ecu_.reset();
  }
  // Counts exact matches. The ECU keeps requests without their length byte, so the frame 02 10 03
  // is looked up as {0x10, 0x03}.
  size_t Requests(const Bytes& request) {
    size_t n = 0;
    for (const auto& r : ecu_->Requests()) n += r == request;
    return n;
  }
  std::unique_ptr<sim::SimEcu> ecu_;
};

TEST_F(PimbrelEcuTest, RequestAnswerAndPeriodicMessagesReachTheEcu) {
  uint32_t ch = 0;
  ASSERT_EQ(Connect(1002, &ch), 0);
  EXPECT_EQ(ch, 3u);
  // The two identifiers are logged in decimal: 2016 is 0x7E0, used for requests, and 2024 is
  // 0x7E8, used for answers.
  EXPECT_EQ(Matching(PlessorLog(), "InitConnection"),
            std::vector<std::string>{"InitConnection(2016, 2024)"});
  auto request = Message({0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03, 0, 0, 0, 0, 0});
  // Starts at a wrong value, so the 1 checked below must have been written by the call.
  uint32_t num = 7;
  EXPECT_EQ(api.PassThruWriteMsgs(3, &request, &num, 100), 0);
  EXPECT_EQ(num, 1u);
  EXPECT_EQ(Requests({0x10, 0x03}), 1u);
  // Reading twice must give the same frame: a read hands out the last answer without using it up.
  // The frame is the length 06, the six reply bytes and one 00 to fill eight.
  for (int i = 0; i < 2; ++i) {
    PASSTHRU_MSG answer{};
    num = 0;
    EXPECT_EQ(api.PassThruReadMsgs(3, &answer, &num, 0), 0);
    EXPECT_EQ(num, 1u);
    EXPECT_EQ(DataOf(answer), (Bytes{0x06, 0x50, 0x03, 0x00, 0x32, 0x01, 0xF4, 0x00}));
  }

  // win::Sleep is expected to move a simulated clock. If the count of real sleeps is unchanged at
  // the end, the whole periodic run passed without waiting in real time.
  const uint64_t realSleeps = win::GetRealSleepCount();
  auto tester = Message({0x00, 0x00, 0x07, 0xE0, 0x02, 0x3E, 0x00});
  uint32_t id = 0;
  EXPECT_EQ(api.PassThruStartPeriodicMsg(3, &tester, &id, 100), 0);
  EXPECT_EQ(id, 1u);
  win::Sleep(1000);
  const size_t sent = Requests({0x3E, 0x00});
  // At 100 ms apart, one second holds sends at 0, 100 up to 900, which makes 10, and one more if
  // the send at 1000 falls inside the sleep.
  EXPECT_GE(sent, 10u);
  EXPECT_LE(sent, 11u);
  EXPECT_EQ(api.PassThruStopPeriodicMsg(3, id), 0);
  win::Sleep(1000);
  EXPECT_EQ(Requests({0x3E, 0x00}), sent);
  EXPECT_EQ(win::GetRealSleepCount(), realSleeps);

  EXPECT_EQ(api.PassThruDisconnect(3), 0);
  EXPECT_EQ(LastErrorText(), "Function call successful.");

  // A connect and disconnect leave no stale stop behind: the next periodic message keeps going.
  ASSERT_EQ(Connect(1002, &ch), 0);
  EXPECT_EQ(api.PassThruDisconnect(3), 0);
  ASSERT_EQ(Connect(1002, &ch), 0);
  EXPECT_EQ(api.PassThruDisconnect(2), 2);  // refused: sending goes on
  EXPECT_EQ(api.PassThruStartPeriodicMsg(3, &tester, &id, 100), 0);
  win::Sleep(1000);
  // The count continues from the earlier run, so ten more are needed here; a stop signal left over
  // from a previous disconnect would end the sending early.
  EXPECT_GE(Requests({0x3E, 0x00}), sent + 10);
  EXPECT_EQ(api.PassThruDisconnect(3), 0);
  // Taken after the disconnect returns, so one late send during the next 500 ms would break the
  // equality.
  const size_t after = Requests({0x3E, 0x00});
  win::Sleep(500);
  EXPECT_EQ(Requests({0x3E, 0x00}), after);
}

TEST_F(PimbrelEcuTest, DisconnectUnloadsTheTransportLibrary) {
  uint32_t ch = 0;
  ASSERT_EQ(Connect(1002, &ch), 0);
  EXPECT_NE(win::GetModuleHandle("Plessor.so"), nullptr);
  EXPECT_EQ(api.PassThruDisconnect(3), 0);
  EXPECT_EQ(win::GetModuleHandle("Plessor.so"), nullptr);
  // With no channel open, the disconnect gives 8, the same code as a cancelled connect.
  EXPECT_EQ(api.PassThruDisconnect(3), 8);
}

TEST_F(PimbrelEcuTest, ConnectTable) {
  // A value no transport uses, so a refused connect that still writes the channel would be seen.
  uint32_t ch = 99;
  // ProtocolID 6: nothing is loaded.
  EXPECT_EQ(Connect(1002, &ch, 6), 3);
  EXPECT_EQ(win::GetModuleHandle("Plessor.so"), nullptr);
  EXPECT_EQ(ch, 99u);
  // Cancel keeps the last error.
  EXPECT_EQ(Connect(0, &ch), 8);
  // This text belongs to the protocol error two connects back, which shows that cancelling
  // returned 8 without storing it.
  EXPECT_EQ(LastErrorText(), "Invalid ProtocolID value.");
  // A second connect: 20, and the open transport stays even when another one is chosen.
  ASSERT_EQ(Connect(1002, &ch), 0);
  EXPECT_EQ(Connect(1002, &ch), 20);
  EXPECT_EQ(Connect(1000, &ch), 20);
  // Ten bytes: four of identifier, which are not sent, and six of payload, so the log line must
  // begin with 6.
  auto request = Message({0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03, 0, 0, 0});
  uint32_t num = 0;
  PlessorLog();
  EXPECT_EQ(api.PassThruWriteMsgs(3, &request, &num, 0), 0);
  // DataSize 10 sends bytes 4 to 9.
  EXPECT_EQ(Matching(PlessorLog(), "WriteMsg"),
            std::vector<std::string>{"WriteMsg(6: 02 10 03 00 00 00)"});
  EXPECT_EQ(api.PassThruDisconnect(3), 0);
}

TEST_F(PimbrelTest, TransportLibraryFailures) {
  uint32_t ch = 0;
  // No "RS232Library" value.
  std::filesystem::remove(win::GetRegistryFileName());
  // Removing the registry file takes the whole entry away, so the connect finds no library name
  // and reports it in a box.
  ExpectBox("Hardware DLL was not found! - from Pimbrel.dll");
  EXPECT_EQ(Connect(1002, &ch), 6);
  // Registration has to come before the error text is read, because the path of the error file is
  // itself a value of the entry.
  api.RegisterVectorDll();
  char text[128];
  EXPECT_EQ(api.PassThruGetLastError(text), 0);
  EXPECT_EQ(std::string(text), "The transport library named in the registry could not be loaded.");

  // Plessor without InitConnection: not opened, and released for the next connect.
  SetEntry("RS232Library", OutFolder() + "\\variants\\pimbrel_noinit\\Plessor.dll");
  EXPECT_EQ(Connect(1002, &ch), 6);
  // This check has to stay ahead of PlessorControl below, whose own reference would keep the
  // module loaded.
  EXPECT_EQ(win::GetModuleHandle("Plessor.so"), nullptr);

  // InitConnection's result becomes the status; the channel is open all the same.
  SetEntry("RS232Library", OutFolder() + "\\Plessor.dll");
  // The fixture's handle and the library's refer to the same loaded module, so the result set here
  // is what the next connect receives from InitConnection.
  PlessorControl(kPlessorInitResult, 9);
  EXPECT_EQ(Connect(1002, &ch), 9);
  EXPECT_EQ(ch, 3u);
  const std::string t9 = LastErrorText();
  // 79 characters is where long texts are cut, which leaves room for the terminator in an 80-byte
  // buffer.
  EXPECT_EQ(t9.size(), 79u);
  EXPECT_EQ(t9.substr(0, 10), "Timeout: n");
  // RequestSerialPortSettings reaches the loaded library.
  PlessorLog();
  api.RequestSerialPortSettings();
  EXPECT_EQ(Matching(PlessorLog(), "SetComm"), std::vector<std::string>{"SetCommPortParams()"});
  EXPECT_EQ(api.PassThruDisconnect(3), 0);
  // The fixture still holds Plessor.so at this point, so the box shows that the library works
  // through its own handle, released by the disconnect.
  ExpectBox("Unable to call SetCommPortParams function from Plessor.dll!");
  api.RequestSerialPortSettings();

  // A library without its send function: 7 and its box.
  SetEntry("RS232Library", OutFolder() + "\\variants\\pimbrel_nosend\\Plessor.dll");
  // The connect succeeds because a missing send function is not noticed until the first write.
  ASSERT_EQ(Connect(1002, &ch), 0);
  auto m = Message({0, 0, 7, 0xE0, 1, 2});
  uint32_t num = 5;
  ExpectBox("Unable to call WriteMsg function from Plessor.dll!");
  EXPECT_EQ(api.PassThruWriteMsgs(3, &m, &num, 0), 7);
  EXPECT_EQ(num, 0u);
  EXPECT_EQ(api.PassThruDisconnect(3), 0);

  // A card transport library without the session start entry: 23, and released.
  SetEntry("VectorCardLibrary", OutFolder() + "\\variants\\pimbrel_noinit\\Plessor.dll");
  ExpectBox("Init_Vector_Card_Diagnostic_Session fault!");
  EXPECT_EQ(Connect(1001, &ch), 23);
  // The failed start left no channel open, so there is nothing to disconnect on 2 either.
  EXPECT_EQ(api.PassThruDisconnect(2), 8);
}

TEST_F(PimbrelEcuTest, PeriodicAndFilterLimits) {
  uint32_t ch = 0, id = 0;
  ASSERT_EQ(Connect(1002, &ch), 0);
  auto m = Message({0, 0, 7, 0xE0, 0x02, 0x3E, 0x00});
  ExpectBox("Invalid time interval!");
  // 4 is refused, while 65535 is accepted here and 5 in
  // MendedLengthsAndUnloadUnderPeriodicSending.
  EXPECT_EQ(api.PassThruStartPeriodicMsg(3, &m, &id, 4), 11);
  EXPECT_EQ(api.PassThruStartPeriodicMsg(3, &m, &id, 65535), 0);
  // The same data after the first four bytes exists already, whatever those four say.
  ExpectBox("Message exist!");
  EXPECT_EQ(api.PassThruStartPeriodicMsg(3, &m, &id, 100), 29);
  // Different identifier bytes with the same payload still count as the same message.
  auto other = Message({1, 2, 3, 4, 0x02, 0x3E, 0x00});
  ExpectBox("Message exist!");
  EXPECT_EQ(api.PassThruStartPeriodicMsg(3, &other, &id, 100), 29);
  const std::string t29 = LastErrorText();
  EXPECT_EQ(t29.size(), 79u);
  EXPECT_EQ(t29.substr(0, 18), "Unknown error code");
  // The first message has id 1, so these nine take 2 to 10 and fill the table. The last payload
  // byte differs each time to get past the duplicate check.
  for (uint8_t i = 1; i < 10; ++i) {
    auto n = Message({0, 0, 7, 0xE0, 0x02, 0x3E, i});
    EXPECT_EQ(api.PassThruStartPeriodicMsg(3, &n, &id, 65535), 0);
    EXPECT_EQ(id, i + 1u);
  }
  auto eleventh = Message({0, 0, 7, 0xE0, 0x02, 0x3E, 0x77});
  ExpectBox("Exceeded limit of periodic messages!");
  EXPECT_EQ(api.PassThruStartPeriodicMsg(3, &eleventh, &id, 100), 12);
  // Ioctl 9 clears the periodic messages. The eleventh message then fits, and its id of 1 shows
  // that numbering begins again.
  EXPECT_EQ(api.PassThruIoctl(3, 9, nullptr, nullptr), 0);
  EXPECT_EQ(api.PassThruStartPeriodicMsg(3, &eleventh, &id, 100), 0);
  EXPECT_EQ(id, 1u);

  // Filters may repeat, unlike periodic messages: ten identical ones are accepted and the eleventh
  // gives 12.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(api.PassThruStartMsgFilter(3, 1, &m, &m, nullptr, &id), 0);
  EXPECT_EQ(api.PassThruStartMsgFilter(3, 1, &m, &m, nullptr, &id), 12);
  // The table is full here, yet the result is 4 and not 12, so the null mask is checked before the
  // limit.
  EXPECT_EQ(api.PassThruStartMsgFilter(3, 1, nullptr, &m, nullptr, &id), 4);
  EXPECT_EQ(api.PassThruIoctl(3, 10, nullptr, nullptr), 0);
  EXPECT_EQ(api.PassThruStartMsgFilter(3, 1, &m, &m, nullptr, &id), 0);
  // Channel 4 is not the open one, and the wrong channel is reported before the filter id is
  // looked at.
  EXPECT_EQ(api.PassThruStopMsgFilter(4, 0), 2);
  EXPECT_EQ(api.PassThruDisconnect(3), 0);
}

TEST_F(PimbrelTest, ProgrammingVoltageVersionAndErrorFile) {
  struct Case {
    uint32_t pin, voltage;
    int32_t result;
    const char* box;
  };
  // The rows sit on the edges: 20000 passes and 20001 does not, 4999 is too low, and 7 is a pin
  // that is refused with 19. 0xFFFFFFFE is the J2534 value for a short to ground, not a voltage.
  // The last row has its box although the result is 0.
  const Case cases[] = {
      {15, 20000, 0, nullptr},
      {15, 20001, 7, "Programming voltage incorect!"},
      {7, 12000, 19, nullptr},
      {0, 0xFFFFFFFE, 0, nullptr},
      {11, 4999, 7, "Programming voltage incorect!"},
      {0xFFFFFFFF, 1, 0, "Please select pin number!"},
  };
  for (const auto& c : cases) {
    if (c.box) ExpectBox(c.box);
    EXPECT_EQ(api.PassThruSetProgrammingVoltage(c.pin, c.voltage), c.result)
        << c.pin << " " << c.voltage;
  }
  ExpectBox("Programming voltage incorect!");
  // The last row of the table succeeded, so the failing call is made once more to have its error
  // be the latest when the text is read.
  EXPECT_EQ(api.PassThruSetProgrammingVoltage(15, 20001), 7);
  EXPECT_EQ(LastErrorText().substr(0, 22), "Programming voltage in");

  char a[16], b[16], c[16];
  // One null pointer among the three is enough for 4, even though the other two buffers are valid.
  EXPECT_EQ(api.PassThruReadVersion(a, b, nullptr), 4);
  EXPECT_EQ(api.PassThruReadVersion(a, b, c), 0);
  EXPECT_EQ(std::string(a) + "|" + b + "|" + c, "1.0.0.1|1.0.0.0|1.0.0.0");
  EXPECT_EQ(api.PassThruGetLastError(nullptr), 4);

  // Every slot of the shipped file reads as its own text, cut at 79 bytes.
  const std::string file = [] {
    std::string s;
    FILE* f = std::fopen((OutFolder() + "/Errors.txt").c_str(), "rb");
    char buf[4096];
    size_t n;
    while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    if (f) std::fclose(f);
    return s;
  }();
  ASSERT_GE(file.size(), 1382u);
  EXPECT_EQ(file.substr(0, 27), "Function call successful.\r\n");
  EXPECT_EQ(file.substr(1293, 2), "\r\n");

  SetEntry("ErrorDescFile", OutFolder() + "\\missing\\Errors.txt");
  char text[128];
  // Failing to read the error file is an error of its own and replaces the last one, as the text
  // shows once the path is valid again.
  EXPECT_EQ(api.PassThruGetLastError(text), 7);
  SetEntry("ErrorDescFile", OutFolder() + "\\Errors.txt");
  EXPECT_EQ(LastErrorText(), "The error description file could not be read.");
}

TEST_F(PimbrelEcuTest, MendedLengthsAndUnloadUnderPeriodicSending) {
  uint32_t ch = 0, num = 0, id = 0;
  ASSERT_EQ(Connect(1002, &ch), 0);
  PlessorLog();
  // Sizes on both sides of the permitted range: 3 and 4 leave no payload after the identifier, 260
  // leaves 256 bytes, one more than a byte can count. Both the single and the periodic send must
  // refuse them.
  for (uint32_t size : {3u, 4u, 260u, 300u}) {
    auto m = Message(Bytes(size, 0x11));
    num = 9;
    EXPECT_EQ(api.PassThruWriteMsgs(3, &m, &num, 0), 10) << size;
    EXPECT_EQ(num, 0u);
    EXPECT_EQ(api.PassThruStartPeriodicMsg(3, &m, &id, 100), 10) << size;
  }
  // Refusal has to happen before the transport is called, so the log may not contain a single
  // write.
  EXPECT_TRUE(Matching(PlessorLog(), "WriteMsg").empty());

  // A ReadMsg that claims more than the reply buffer holds.
  PlessorControl(kPlessorClaimedLength, 5000);
  auto m = Message({0, 0, 7, 0xE0, 0x02, 0x10, 0x03});
  EXPECT_EQ(api.PassThruWriteMsgs(3, &m, &num, 0), 0);
  PASSTHRU_MSG answer;
  // The 0xEE fill marks what the read did not write. With 5000 bytes claimed, the copy must end
  // after 1024: index 1023 holds reply data, and 1024 up to the last byte are untouched.
  std::memset(&answer, 0xEE, sizeof answer);
  EXPECT_EQ(api.PassThruReadMsgs(3, &answer, &num, 0), 0);
  EXPECT_EQ(answer.DataSize, 1024u);
  EXPECT_EQ(answer.Data[1023], 0xA5);
  EXPECT_EQ(answer.Data[1024], 0xEE);
  EXPECT_EQ(answer.Data[4127], 0xEE);
  PlessorControl(kPlessorClaimedLength, 0);

  // Unloading while a periodic message runs ends its thread first.
  auto tester = Message({0, 0, 7, 0xE0, 0x02, 0x3E, 0x00});
  // An interval of 5 ms makes it likely that the thread is busy when the library is unloaded.
  EXPECT_EQ(api.PassThruStartPeriodicMsg(3, &tester, &id, 5), 0);
  win::Sleep(50);
  const uint32_t before = win::GetTickCount();
  win::FreeLibrary(module_);
  // Cleared so that TearDown does not free the module a second time.
  module_ = nullptr;
  // The unload waits for the sending thread, and this bounds the wait on the same clock the
  // library sleeps on.
  EXPECT_LT(win::GetTickCount() - before, 2000u);
  EXPECT_EQ(win::GetModuleHandle("Pimbrel.so"), nullptr);
  const size_t sent = Requests({0x3E, 0x00});
  win::Sleep(100);
  EXPECT_EQ(Requests({0x3E, 0x00}), sent);
}

// ---- the logger link and the interface firmware -----------------------------------------------

class PimbrelStubTest : public PimbrelTest {
 protected:
  // The stub is loaded from the very path that is then put in the entry, so the library's own load
  // should reach this copy and the test can read what it recorded.
  void SetUp() override {
    PimbrelTest::SetUp();
    const std::string path = OutFolder() + "/variants/pimbrel_stub/TransportStub.so";
    stub_ = win::LoadLibrary(path.c_str());
    ASSERT_NE(stub_, nullptr);
    // Clears frames and start records that an earlier test may have left in the stub.
    Fn("StubReset")();
    SetEntry("VectorCardLibrary", path);
  }
  using Void = void (*)();
  Void Fn(const char* name) { return win::GetProcAddressAs<Void>(stub_, name); }
  void Answer(const Bytes& b) {
    win::GetProcAddressAs<void (*)(const uint8_t*, uint32_t)>(stub_, "StubAnswer")(
        b.data(), static_cast<uint32_t>(b.size()));
  }
  std::vector<std::pair<Bytes, uint32_t>> Written() {
    std::vector<std::pair<Bytes, uint32_t>> out;
    auto f = win::GetProcAddressAs<int32_t (*)(uint32_t, uint8_t*, uint32_t, uint32_t*)>(
        stub_, "StubWritten");
    // StubWritten returns the full frame length even when it copied less, so a frame longer than
    // this buffer would make the range below run past its end.
    uint8_t buf[300];
    uint32_t tick = 0;
    for (uint32_t i = 0;; ++i) {
      const int32_t n = f(i, buf, sizeof buf, &tick);
      if (n < 0) break;
      out.emplace_back(Bytes(buf, buf + n), tick);
    }
    return out;
  }
};

// The logger as Pimbrel's tunnel sees it: the WinUSB interface with exactly two bulk pipes;
// every write is answered at once by the responder, queued on the IN pipe before the write
// completes.
class TunnelLogger : public usb::sim::Device {
 public:
  // Bit 7 of a USB endpoint address is the direction: 0x82 is endpoint 2 towards the host, 0x02
  // the same number away from it.
  static constexpr uint8_t kInPipe = 0x82;
  static constexpr uint8_t kOutPipe = 0x02;
  using Responder = std::function<Bytes(const Bytes&)>;
  TunnelLogger()
      : usb::sim::Device(
            "USB\\VID_16D0&PID_0E10\\TUNNEL-1", {orv::kLoggerWinUsbGuid}, usb::kHighSpeed,
            {{usb::PipeType::Bulk, kInPipe, 512}, {usb::PipeType::Bulk, kOutPipe, 512}}) {}
  void SetResponder(Responder f) {
    std::lock_guard<std::mutex> g(lock_);
    responder_ = std::move(f);
  }
  void SetWriteOutcome(usb::sim::WriteOutcome o) {
    std::lock_guard<std::mutex> g(lock_);
    outcome_ = o;
  }
  std::vector<Bytes> Written() const {
    std::lock_guard<std::mutex> g(lock_);
    return written_;
  }
  // The state is copied under the lock, and the responder and Send run after it is released, so a
  // responder may take its own lock or call back into this object without a deadlock. Refused
  // writes are neither recorded nor answered.
  usb::sim::WriteOutcome OnWrite(uint8_t pipe, const std::vector<uint8_t>& bytes) override {
    Responder f;
    usb::sim::WriteOutcome outcome;
    {
      std::lock_guard<std::mutex> g(lock_);
      outcome = outcome_;
      if (outcome == usb::sim::WriteOutcome::Complete) written_.push_back(bytes);
      f = responder_;
    }
    if (pipe == kOutPipe && outcome == usb::sim::WriteOutcome::Complete && f) {
      Bytes reply = f(bytes);
      // An empty reply means silence: nothing is queued, and the host's next read finds no data
      // from this write.
      if (!reply.empty()) Send(kInPipe, std::move(reply));
    }
    return outcome;
  }

 private:
  mutable std::mutex lock_;
  Responder responder_;
  usb::sim::WriteOutcome outcome_ = usb::sim::WriteOutcome::Complete;
  std::vector<Bytes> written_;
};

// Gorvale on the simulated USB backend, the WinUSB logger in tunnel mode: a written frame gets
// its scripted answer, each 03 40 40 the next poll answer (00 when none is scripted).
class PimbrelLoggerTest : public PimbrelTest {
 protected:
  // The simulated backend is chosen and the bus emptied before the library is loaded, so that it
  // never meets another bus; the logger is plugged in before a test connects.
  void SetUp() override {
    usb::SelectBackend(usb::BackendKind::Simulated);
    usb::sim::Bus::Instance().Reset();
    PimbrelTest::SetUp();
    logger_ = std::make_shared<TunnelLogger>();
    // Tells polls from frames by their bytes. A sticky answer goes before queued ones and leaves
    // them in place; otherwise answers are handed out first in, first out. A frame without a
    // scripted answer gets none.
    logger_->SetResponder([this](const Bytes& written) -> Bytes {
      std::lock_guard<std::mutex> g(lock_);
      if (written == Bytes{0x03, 0x40, 0x40}) {
        ++polls_;
        if (!sticky_.empty()) return sticky_;
        if (pollAnswers_.empty()) return {0x00};
        Bytes a = pollAnswers_.front();
        pollAnswers_.erase(pollAnswers_.begin());
        return a;
      }
      if (frameAnswers_.empty()) return {};
      Bytes a = frameAnswers_.front();
      frameAnswers_.erase(frameAnswers_.begin());
      return a;
    });
    usb::sim::Bus::Instance().Plug(logger_);
  }
  void TearDown() override {
    PimbrelTest::TearDown();
    // The responder holds a pointer to this fixture, so it is removed before the fixture is
    // destroyed.
    logger_->SetResponder(nullptr);
    usb::sim::Bus::Instance().Reset();
  }
  void Answer(const Bytes& b) {
    std::lock_guard<std::mutex> g(lock_);
    frameAnswers_.push_back(b);
  }
  void Poll(const Bytes& b) {
    std::lock_guard<std::mutex> g(lock_);
    pollAnswers_.push_back(b);
  }
  void Sticky(const Bytes& b) {
    std::lock_guard<std::mutex> g(lock_);
    sticky_ = b;
  }
  uint32_t Polls() {
    std::lock_guard<std::mutex> g(lock_);
    return polls_;
  }
  std::shared_ptr<TunnelLogger> logger_;
  // Guards the queues and the counter, as the responder can run on a thread of the library while
  // the test adds answers.
  std::mutex lock_;
  std::vector<Bytes> frameAnswers_, pollAnswers_;
  Bytes sticky_;
  uint32_t polls_ = 0;
};

TEST_F(PimbrelLoggerTest, PollsPerFrameAnswer) {
  uint32_t ch = 0;
  ASSERT_EQ(Connect(1000, &ch), 0);
  EXPECT_EQ(ch, 1u);
  struct Case {
    uint8_t byte1, kind;
    Bytes polls;
    uint32_t expected;
  };
  // Columns are the second and third byte of the frame's answer, the poll answers and the polls
  // expected. In the last row the first poll returns 80, which announces more data, so a second
  // follows; its 00 ends the run, hence 2.
  const Case cases[] = {
      {0x02, 0xC0, {}, 1}, {0x02, 0xC3, {}, 1}, {0x02, 0x28, {}, 1},
      {0x02, 0x00, {}, 2}, {0x82, 0x28, {}, 0}, {0x82, 0xC0, {0x80, 0x00}, 2},
  };
  auto m = Message({0, 0, 7, 0xE0, 0x02, 0x10, 0x03});
  for (const auto& c : cases) {
    Answer({0x03, c.byte1, c.kind});
    for (uint8_t p : c.polls) Poll({p});
    // Polls are counted as a difference, since the counter runs on through all the cases.
    const uint32_t before = Polls();
    uint32_t num = 0;
    EXPECT_EQ(api.PassThruWriteMsgs(1, &m, &num, 0), 0);
    EXPECT_EQ(num, 1u);
    EXPECT_EQ(Polls() - before, c.expected) << int(c.byte1) << " " << int(c.kind);
  }
  // The frame sent is the message less its first four bytes.
  EXPECT_EQ(logger_->Written().front(), (Bytes{0x02, 0x10, 0x03}));
  // The last answer is the message read: 03 AA BB.
  Answer({0x00, 0x02, 0xC0});
  Poll({0x03, 0xAA, 0xBB});
  uint32_t num = 0;
  EXPECT_EQ(api.PassThruWriteMsgs(1, &m, &num, 0), 0);
  PASSTHRU_MSG answer{};
  EXPECT_EQ(api.PassThruReadMsgs(1, &answer, &num, 0), 0);
  EXPECT_EQ(DataOf(answer), (Bytes{0x03, 0xAA, 0xBB}));

  // Time-out 100: one run of polls lasts 100 ms.
  Answer({0x03, 0x02, 0xC0});
  uint32_t start = win::GetTickCount();
  const uint32_t polled = Polls();
  EXPECT_EQ(api.PassThruWriteMsgs(1, &m, &num, 100), 0);
  // With a time-out the library keeps polling until the time is used up, even though each poll
  // returns 00, so there must be more than the one or two polls seen without it.
  EXPECT_GE(win::GetTickCount() - start, 100u);
  EXPECT_LT(win::GetTickCount() - start, 150u);
  EXPECT_GT(Polls() - polled, 2u);
  // A device that never stops reporting more data: the polls end at 5000 ms.
  Answer({0x03, 0x82, 0xC0});
  // The same 80 for every poll means there is no natural end, and only the library's own limit can
  // finish the write.
  Sticky({0x80});
  start = win::GetTickCount();
  EXPECT_EQ(api.PassThruWriteMsgs(1, &m, &num, 0), 0);
  const uint32_t spent = win::GetTickCount() - start;
  EXPECT_GE(spent, 5000u);
  EXPECT_LT(spent, 5100u);
  // Back to the queued answers; otherwise later writes would run into the limit as well.
  Sticky({});
  // A refused write.
  logger_->SetWriteOutcome(usb::sim::WriteOutcome::Refuse);
  // The count must also fall to 0, so that a host does not take the refused frame as sent.
  EXPECT_EQ(api.PassThruWriteMsgs(1, &m, &num, 0), 7);
  EXPECT_EQ(num, 0u);
  logger_->SetWriteOutcome(usb::sim::WriteOutcome::Complete);
  EXPECT_EQ(api.PassThruDisconnect(1), 0);
  EXPECT_EQ(win::GetModuleHandle("Gorvale.so"), nullptr);

  // No logger: SetInterface fails.
  usb::sim::Bus::Instance().Unplug(logger_);
  ExpectBox("SetInterface fault!");
  EXPECT_EQ(Connect(1000, &ch), 23);
}

TEST_F(PimbrelStubTest, InterfaceFirmwareRecordAndStartSequence) {
  uint32_t ch = 0;
  const uint32_t start = win::GetTickCount();
  ASSERT_EQ(Connect(1001, &ch), 0);
  // The connect itself spends at least four seconds on the start sequence before it returns.
  EXPECT_GE(win::GetTickCount() - start, 4000u);
  EXPECT_EQ(ch, 2u);
  uint8_t record[24];
  EXPECT_EQ(win::GetProcAddressAs<int32_t (*)(uint8_t*)>(stub_, "StubRecord")(record), 1);
  // The numbers are little-endian: 20 A1 07 00 is 500000, E8 07 is 0x7E8 and FF 07 is 0x7FF. The 1
  // returned above means that one connect starts the session once.
  EXPECT_EQ(Bytes(record, record + 24), (Bytes{0,    0,    0, 0, 0x20, 0xA1, 0x07, 0, 2, 1, 0, 0,
                                               0xE8, 0x07, 0, 0, 0xFF, 0x07, 0,    0, 1, 0, 0, 0}));
  win::Sleep(1000);
  const auto w = Written();
  // Three rounds of three frames. The extra second lets the last round finish, as it may still be
  // going on when the connect returns.
  ASSERT_EQ(w.size(), 9u);
  // The first byte is 0x80 plus the frame length, and the last is the sum of the bytes between:
  // here 9 bytes, and 74 + 01 + 02 + 03 = 7A. The third frame fits too, with 7 bytes and the sum
  // 81.
  const Bytes first{0x89, 0x74, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x7A};
  const Bytes third{0x87, 0x00, 0x81, 0x00, 0x00, 0x00, 0x81};
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(w[round * 3].first, first);
    EXPECT_EQ(w[round * 3 + 1].first.size(), 31u);
    EXPECT_EQ(w[round * 3 + 1].first.back(), 0x5E);
    EXPECT_EQ(w[round * 3 + 2].first, third);
    // Compares the first frame of a round with the first of the round before, for instance w[3]
    // with w[0].
    if (round) EXPECT_GE(w[round * 3].second - w[round * 3 - 3].second, 1500u);
  }
  // DataSize 12 writes 7 bytes (5 dropped); the answer is copied from the library's buffer.
  Answer({0x44, 0x55});
  // This transport drops five bytes, one more than the other two, so the 9 after the identifier is
  // not sent.
  auto m = Message({0, 0, 7, 0xE0, 9, 1, 2, 3, 4, 5, 6, 7});
  uint32_t num = 0;
  EXPECT_EQ(api.PassThruWriteMsgs(2, &m, &num, 0), 0);
  EXPECT_EQ(Written().back().first, (Bytes{1, 2, 3, 4, 5, 6, 7}));
  PASSTHRU_MSG answer{};
  EXPECT_EQ(api.PassThruReadMsgs(2, &answer, &num, 0), 0);
  EXPECT_EQ(DataOf(answer), (Bytes{0x44, 0x55}));
  EXPECT_EQ(api.PassThruDisconnect(2), 0);
}

// The interface firmware library itself behind transport 2: its session opens the default
// adapter (the Softing card stand-in, channel 1 on a bus of the test's own) with a UDS ECU on it.
class PimbrelYarrinTest : public PimbrelTest {
 protected:
  // The bus name is set before the ECU is made and before any connect opens the adapter, so that
  // both ends join the same bus.
  void SetUp() override {
    PimbrelTest::SetUp();
    card_ = win::LoadLibrary("dlls/cancard.so");
    ASSERT_NE(card_, nullptr);
    control_ = win::GetProcAddressAs<softing::Control* (*)()>(card_, "SoftingStandinControl")();
    ASSERT_NE(control_, nullptr);
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // A name made from the test's own keeps frames of other tests on the default bus away from
    // this ECU.
    control_->bus[0] = std::string("pimbrel-") + info->name();
    sim::SimEcuConfig config;
    config.channel = control_->bus[0];
    // With a diagnostic server the ECU answers according to the request, where PimbrelEcuTest uses
    // one fixed reply.
    config.diag = sim::DiagServerConfig{};
    ecu_ = std::make_unique<sim::SimEcu>(config);
  }
  void TearDown() override {
    PimbrelTest::TearDown();
    ecu_.reset();
    // The control structure lives in the card library, so the default name is put back while that
    // library is still loaded, and the pointer is not used after the release below.
    if (control_) control_->bus[0] = "softing1";
    if (card_) win::FreeLibrary(card_);
  }
  // One frame of the firmware's host link as a J2534 host sends it (behind the five bytes the
  // transport drops), and the answer it reads back.
  Bytes Send(const Bytes& frame) {
    // The four identifier bytes and one filler byte make up the five that the transport removes,
    // so exactly the given frame reaches the firmware.
    Bytes data = {0x00, 0x00, 0x07, 0xE0, 0x00};
    data.insert(data.end(), frame.begin(), frame.end());
    PASSTHRU_MSG m = Message(data);
    uint32_t num = 0;
    EXPECT_EQ(api.PassThruWriteMsgs(2, &m, &num, 0), 0);
    EXPECT_EQ(num, 1u);
    PASSTHRU_MSG answer{};
    EXPECT_EQ(api.PassThruReadMsgs(2, &answer, &num, 0), 0);
    return DataOf(answer);
  }

  win::HMODULE card_ = nullptr;
  softing::Control* control_ = nullptr;
  std::unique_ptr<sim::SimEcu> ecu_;
};

TEST_F(PimbrelYarrinTest, UdsRequestAnsweredThroughTheInterfaceFirmware) {
  using yarrintest::HostFrame;
  uint32_t ch = 0;
  ASSERT_EQ(Connect(1001, &ch), 0);
  EXPECT_EQ(ch, 2u);
  EXPECT_NE(win::GetModuleHandle("Yarrin.so"), nullptr);
  // The start sequence's three rounds run out before the host sets up its own session.
  win::Sleep(2000);
  // Framed like the start frames: 0x80 + 5 for the length and, at the end, the sum 28 + 00 + 00 =
  // 28. The answer to the UDS request has 01 in its fourth byte, which makes the sum 29.
  const Bytes ack = {0x85, 0x28, 0x00, 0x00, 0x28};
  EXPECT_EQ(Send(HostFrame(29, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00})), ack);
  // After the leading 01 come two four-byte identifiers, high byte first: 0x7E8, on which the ECU
  // answers, and 0x7E0, on which it listens. The resize fills the rest of the 33 bytes with zeros.
  Bytes block = {0x01, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xE0};  // receive, transmit
  block.resize(33, 0);
  block[14] = 2;  // UDS
  EXPECT_EQ(Send(HostFrame(29, block)), ack);

  // ReadDataByIdentifier F187: sent to the ECU, its answer stored as one frame and read back.
  EXPECT_EQ(Send(HostFrame(12, {0x22, 0xF1, 0x87})), (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  // Checked before back() is used, which needs a list that is not empty.
  ASSERT_FALSE(ecu_->Requests().empty());
  EXPECT_EQ(ecu_->Requests().back(), (Bytes{0x22, 0xF1, 0x87}));
  const Bytes stored = Send(HostFrame(34, {0x01}));
  ASSERT_EQ(stored.size(), 15u);
  // Six bytes of framing come first. Then 06 counts what follows: 62, which is 22 + 40 for a
  // positive answer, the identifier F1 87 and the three characters of the value.
  EXPECT_EQ(Bytes(stored.begin() + 6, stored.begin() + 13),
            (Bytes{0x06, 0x62, 0xF1, 0x87, 'P', 'N', '1'}));
  // Reading again gives the same answer; the disconnect releases the library and its adapter.
  PASSTHRU_MSG again{};
  uint32_t num = 0;
  EXPECT_EQ(api.PassThruReadMsgs(2, &again, &num, 0), 0);
  EXPECT_EQ(DataOf(again), stored);
  EXPECT_EQ(api.PassThruDisconnect(2), 0);
  EXPECT_EQ(win::GetModuleHandle("Yarrin.so"), nullptr);
}

}  // namespace
