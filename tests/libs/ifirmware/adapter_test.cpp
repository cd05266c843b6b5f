// The six PC CAN adapter families through the CAN controller, on the stand-ins and a peer node
// of the virtual bus: open, transmit, receive by the awaited identifier, close, the open failures
// with their boxes, and hostile library results.
#include <unistd.h>

#include <cstring>
#include <sys/stat.h>

#include "FirmwareFixture.h"
#include "PassThruRecords.h"
#include "can/CanController.h"
#include "ccp/CcpMaster.h"
#include "ccp/CcpSlave.h"
#include "canlib_standin.h"
#include "core/UnitHooks.h"
#include "quillet_standin.h"
#include "sim/SimCcpEcu.h"
#include "sim/SimModule.h"
#include "softing_standin.h"
#include "vbus/hardware.h"
#include "vcand32_standin.h"
#include "wexlock_standin.h"
#include "win/hooks.h"
#include "win/library.h"

namespace yarrintest {
namespace {

using namespace yarrin;

// Swaps the four bytes, so 0x7E5 becomes 0xE5070000, which a little-endian host stores as 00 00 07
// E5. The message setup calls take identifiers in this high-byte-first form unless
// identifierByteOrder is set to 0, as the CCP tests do.
uint32_t InMemory(uint32_t id) { return __builtin_bswap32(id); }

// A stand-in's test control, through a load of the same file the family loads.
template <class T>
T* StandinControl(const char* file, const char* entry) {
  // The handle is not freed here, so this load stays in place when the family releases its own,
  // and the control pointer can be used for the rest of the test.
  win::HMODULE m = win::LoadLibrary(file);
  if (!m) return nullptr;
  using Fn = T* (*)();
  // A missing file and a missing entry both give null; SetUp turns either into a fatal failure
  // before a test body runs.
  Fn f = win::GetProcAddressAs<Fn>(m, entry);
  return f ? f() : nullptr;
}

// Replaces the bench family of the base fixture with the real families. Each library's channel 0
// is put on one virtual bus named after the test, so a test can swap adapter types and keep the
// same peer.
class YarrinAdapters : public YarrinDevice {
 protected:
  void SetUp() override {
    YarrinDevice::SetUp();
    // The base SetUp has just installed the bench family as an override. Without clearing it,
    // every open would land there, whatever adapterType says.
    SetFamilyOverride(nullptr);
    // Must follow the base SetUp, which resets all hooks to an empty set.
    InstallUnitHooks();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    home_ = cwd;
    SetAdapterLibraryFolder(home_);
    ASSERT_EQ(BindKvaserLibrary(home_), "");
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // A bus of its own for each test keeps the port counts exact: a port left by another test
    // cannot be counted here.
    bus_ = std::string("yarrin-adapters-") + info->name();
    vbus::HardwareChannel h;
    h.busChannel = bus_;
    h.defaultBitRate = 500000;
    h.cardType = canHWTYPE_LEAF;
    vbus::SetHardware("canlib", {h});
    h.cardType = 2;  // the Vector hardware type that a record's 0 stands for
    vbus::SetHardware("vcand32", {h});
    vbus::SetHardware("wexlock", {h});
    vbus::SetHardware("quillet", {h});
    // Both Softing modules export the same control entry but are separate files, so each has its
    // own control object: softing_ serves adapter type 1 and card_ type 2. Their bus is set
    // through that object, not through the hardware table used for the other libraries.
    softing_ = StandinControl<softing::Control>("dlls/canusb.so", "SoftingStandinControl");
    card_ = StandinControl<softing::Control>("dlls/cancard.so", "SoftingStandinControl");
    ASSERT_TRUE(softing_ && card_);
    // The control objects belong to the loaded modules, not to the fixture, so calls, forced
    // results and failures set by an earlier test have to be wiped here.
    for (softing::Control* c : {softing_, card_}) {
      c->bus[0] = bus_;
      c->calls.clear();
      c->failing.clear();
      c->results.clear();
    }
    vcand_ = StandinControl<vcand::Control>("dlls/vcand32.so", "VcandStandinControl");
    quillet_ = StandinControl<quillet::Control>("dlls/quillet.so", "QuilletStandinControl");
    ASSERT_TRUE(vcand_ && quillet_);
    vcand_->failing.clear();
    quillet_->inject.clear();
    win::ClearMessageBoxScript();
  }
  void TearDown() override {
    // The session ends before the libraries are released, because closing an adapter calls into
    // its library.
    EndDeviceSession();
    ReleaseAdapterLibraries();
    // SetUp may have stopped at a fatal assertion before these pointers were filled, and gtest
    // still runs TearDown then.
    for (softing::Control* c : {softing_, card_})
      if (c) c->bus[0] = "softing1";
    for (const char* v : {"canlib", "vcand32", "wexlock", "quillet"}) vbus::ClearHardware(v);
    UnbindKvaserLibrary();
    SetAdapterLibraryFolder(".");
    // A test that moved to another folder may have stopped before moving back. The next SetUp
    // takes its home folder from the working directory and loads the control modules by relative
    // path.
    if (!home_.empty()) EXPECT_EQ(::chdir(home_.c_str()), 0);
    YarrinDevice::TearDown();
  }

  // The rest of the record stays zero, so channel and hardware type are both 0. The result is that
  // of InitDeviceDll: 1 for an open session, 0 for a failed open.
  static int32_t OpenType(uint8_t type, uint32_t bitRate = 500000) {
    FirmwareSessionRecord r{};
    r.adapterType = type;
    r.bitRate = bitRate;
    return InitDeviceDll(&r);
  }
  // A box the open shows: scripted, then checked for text, caption and icon.
  static void ExpectBox(const std::string& text, const std::string& caption, win::UINT icon = 0) {
    // Taking the log also empties it, so each check sees only the boxes shown since the previous
    // one. The fatal size check guards boxes[0], but leaves only this helper; the calling test
    // runs on.
    const auto boxes = win::TakeMessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u) << text;
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].caption, caption);
    // Only the icon bits are compared, so the button style is not covered; the default of 0 means
    // a box without an icon.
    EXPECT_EQ(boxes[0].type & win::MB_ICONMASK, icon) << text;
  }
  static void ExpectNoBox() { EXPECT_TRUE(win::TakeMessageBoxLog().empty()); }

  std::string home_, bus_;
  softing::Control* softing_ = nullptr;
  softing::Control* card_ = nullptr;
  vcand::Control* vcand_ = nullptr;
  quillet::Control* quillet_ = nullptr;
};

// Runs one scenario over all six types: open, transmit to the peer, receive the awaited
// identifier, receive a foreign one, close. The families differ only in the foreign frame, where
// both the result and the object's data depend on the type.
TEST_F(YarrinAdapters, EveryTypeCarriesFramesToAndFromAPeer) {
  for (uint8_t type = 1; type <= 6; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    auto peer = vbus::Attach(bus_, vbus::PortOptions{});
    ASSERT_EQ(OpenType(type), 1);
    EXPECT_EQ(Library().sessionResult, 1);
    // The last argument is the identifier mode: 0 for 11-bit frames here, 1 for 29-bit frames in
    // the Softing test.
    InitCanController(0, 2, 0);

    MessageDescriptor tx;
    ASSERT_TRUE(SetupTransmitMessage(tx, InMemory(0x7E5), 0, 0));
    for (int i = 0; i < 8; ++i) tx.data[i] = static_cast<uint8_t>(0xA0 + i);
    TransmitMessage(tx);
    vbus::Frame f;
    // Nothing waits between the two calls, so the frame has to be on the bus by the time
    // TransmitMessage returns.
    ASSERT_TRUE(peer->Receive(f));
    EXPECT_EQ(f.id, 0x7E5u);
    EXPECT_EQ(f.dlc, 8);
    EXPECT_EQ(Bytes(f.data, f.data + 8), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));

    // Awaiting 0x7E8: every family takes it.
    MessageDescriptor rx;
    ASSERT_TRUE(SetupReceiveMessage(rx, InMemory(0x7E8), 0, 1, 5));
    peer->Send(vbus::MakeFrame(0x7E8, {1, 2, 3, 4, 5, 6, 7, 8}));
    // The wait runs the tick itself on each turn, so these 20 ticks pass without any Tick call
    // from the test.
    Can().receiveTimeoutTicks = 20;
    EXPECT_EQ(WaitForMessage(rx), 1);
    EXPECT_EQ(Bytes(rx.data, rx.data + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    // Awaiting 0x7E4: 1-4 filter by identifier, 5 and 6 take what their library passes.
    ASSERT_TRUE(SetupReceiveMessage(rx, InMemory(0x7E4), 0, 1, 5));
    // The 0xEE fill shows whether the family wrote to the object. Type 4 returns 0 for the foreign
    // frame and has still overwritten the data, types 1 to 3 leave the fill, and types 5 and 6
    // accept the frame. A result of 0 therefore does not mean that the data is unchanged.
    std::memset(rx.data, 0xEE, 8);
    peer->Send(vbus::MakeFrame(0x7E8, {9, 8, 7, 6, 5, 4, 3, 2}));
    const uint8_t got = WaitForMessage(rx);
    EXPECT_EQ(got, type >= 5 ? 1 : 0);
    const Bytes data(rx.data, rx.data + 8);
    if (type == 4 || type >= 5)
      EXPECT_EQ(data, (Bytes{9, 8, 7, 6, 5, 4, 3, 2})) << "Kvaser reads into the object data";
    else
      EXPECT_EQ(data, Bytes(8, 0xEE));

    EndDeviceSession();
    EXPECT_EQ(vbus::PortCount(bus_), 1u) << "only the peer is left";
    // Checked for every type, not only for type 3, which is the one that opens a Vector port.
    EXPECT_EQ(Library().vectorPortHandle, -1);
  }
  // Softing ran preset 1 and closed its board.
  const auto& calls = softing_->calls;
  // Only the type 1 pass is recorded in softing_; type 2 writes to card_. The log still holds that
  // pass because nothing in the loop clears it. The search shows that the calls were made, not
  // their order.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "CANPC_initialize_chip(1, 4, 8, 7, 0)"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "INIPC_close_board()"), calls.end());
}

// A rate of 125000 gives the same chip parameters as 500000 did in the test above, while Kvaser
// turns the rate into a CANlib code and refuses one that has none.
TEST_F(YarrinAdapters, SoftingIgnoresTheBitRateAndKvaserMapsIt) {
  auto peer = vbus::Attach(bus_, vbus::PortOptions{});
  ASSERT_EQ(OpenType(1, 125000), 1);
  EXPECT_NE(std::find(softing_->calls.begin(), softing_->calls.end(),
                      "CANPC_initialize_chip(1, 4, 8, 7, 0)"),
            softing_->calls.end());
  EXPECT_EQ(softing_->calls.front(), "INIPC_initialize_board(-1, 10)");
  // The extended flag is the object's: identifier mode 1 sends 29-bit frames.
  InitCanController(0, 2, 1);
  // 0x18DA10F1 does not fit in 11 bits, so the peer sees the whole number only if the frame goes
  // out as extended.
  MessageDescriptor ext;
  ASSERT_TRUE(SetupTransmitMessage(ext, InMemory(0x18DA10F1), 0, 0));
  TransmitMessage(ext);
  vbus::Frame e;
  ASSERT_TRUE(peer->Receive(e));
  EXPECT_EQ(e.id, 0x18DA10F1u);
  EXPECT_EQ(e.flags & vbus::kExtended, vbus::kExtended);
  EndDeviceSession();

  // 83333 reaches a node at 83333; 20000 has no code.
  vbus::PortOptions slow;
  // Both nodes sit on the same bus, and a node hears only frames sent at its own rate. That makes
  // the pair a check of the rate really used: the slow node must receive the frame and the 500
  // kbit/s peer must not.
  slow.bitRate = 83333;
  auto node = vbus::Attach(bus_, slow);
  ASSERT_EQ(OpenType(4, 83333), 1);
  InitCanController(0, 2, 0);
  MessageDescriptor tx;
  ASSERT_TRUE(SetupTransmitMessage(tx, InMemory(0x123), 0, 0));
  TransmitMessage(tx);
  vbus::Frame f;
  EXPECT_TRUE(node->Receive(f));
  EXPECT_FALSE(peer->Receive(f)) << "the 500 kbit/s node hears nothing";
  EndDeviceSession();

  // The answer has to be scripted before the open, because the box is shown and answered inside
  // it.
  win::ScriptMessageBoxAnswer(win::IDOK);
  EXPECT_EQ(OpenType(4, 20000), 0);
  ExpectBox("Error in parameter", "KvaserCard Error !!!!");
  EXPECT_EQ(Library().sessionResult, 0);
  // These are CANlib's predefined negative rate codes. They do not follow the order of the rates:
  // 62500 is -6, yet the faster 83333 is -8.
  EXPECT_EQ(KvaserBitRateCode(62500), -6);
  EXPECT_EQ(KvaserBitRateCode(83333), -8);
}

// Forces one library call at a time to fail and checks the box for that number, then that the
// board is closed again if it had been opened.
TEST_F(YarrinAdapters, SoftingOpenFailuresByNumber) {
  struct Case {
    const char* entry;
    int32_t result;
    const char* text;
    const char* caption;
  };
  // The same number can lead to different boxes: -1 has its own text at several steps, and -605
  // has another caption at enable_fifo than at start_chip. 0xFE00 and 0xFE02 are failures although
  // positive. Texts are compared character by character, so spelling and spacing here must match
  // what the firmware shows.
  const Case cases[] = {
      {"INIPC_initialize_board", 0xFE00, "Can2Usb Device or Driver not Found", "Usb2Can Error"},
      {"INIPC_initialize_board", 0xFE02, "Can2Usb Device or Driver not Found", "Usb2Can Error"},
      {"INIPC_initialize_board", -1, "CanUsb Module not initialized!", "Can2Usb Error"},
      {"CANPC_reset_board", -1, "CanUsbModule not  Reset!", "Can2Usb Error"},
      {"CANPC_initialize_chip", -1, "Can parameters not set!", "Can2Usb Error"},
      {"CANPC_set_output_control", -1, "Can parameters not set!", "Can2Usb Error"},
      {"CANPC_enable_fifo", -605, "Internal driver error", "ICan2Usb Error"},
      {"CANPC_enable_timestamps", -603, "USB communication via USB pipe is broken",
       "Can2Usb Error"},
      {"CANPC_enable_fifo_transmit_ack", -4, "Communication error between host and inteface",
       "Can2Usb Error"},
      {"CANPC_start_chip", -613, "Failed to start communication between host and interface",
       "Can2Usb Error"},
      {"CANPC_start_chip", -612, "Not enough mrmory", "Can2Usb Error"},
      {"CANPC_start_chip", -605, "Internal driver error", "Can2Usb Error"},
      {"CANPC_start_chip", -99, "Board not initialized", "Can2Usb Error"},
      {"CANPC_start_chip", -1, "Function not successful", "Can2Usb Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.result));
    // Assigning the whole map drops the failure of the previous case, so exactly one step fails in
    // each pass. Clearing the call log makes calls.back() below belong to this pass.
    softing_->results = {{c.entry, c.result}};
    softing_->calls.clear();
    win::ScriptMessageBoxAnswer(win::IDOK);
    EXPECT_EQ(OpenType(1), 0);
    ExpectBox(c.text, c.caption);
    EXPECT_EQ(Library().sessionResult, 0);
    // When the board initialization itself fails, there is nothing to close, and the last call
    // must not be a close. After a failure at any later step, the close has to be the last call.
    const bool boardOpened = std::string(c.entry) != "INIPC_initialize_board";
    EXPECT_EQ(softing_->calls.back() == "INIPC_close_board()", boardOpened)
        << softing_->calls.back();
  }
  // A number without a text: no box, still closed.
  softing_->results = {{"CANPC_enable_fifo", -700}};
  EXPECT_EQ(OpenType(1), 0);
  ExpectNoBox();
  // The card library names its own module.
  ReleaseAdapterLibraries();
  // The -700 still set in softing_ has no effect here, since type 2 loads the other module. The
  // same -1 gives a text naming the PCMCIA card instead of the USB module.
  card_->results = {{"INIPC_initialize_board", -1}};
  win::ScriptMessageBoxAnswer(win::IDOK);
  EXPECT_EQ(OpenType(2), 0);
  ExpectBox("CanUsb PCMCIA Card not initialized!", "Can2Usb Error");
}

// Covers three kinds of absence: no library at all, a Vector library lacking one name, and a
// Quillet library lacking or doing without some names. Whether a box appears depends on both the
// type and the kind.
TEST_F(YarrinAdapters, MissingLibrariesAndNames) {
  // A folder without any library.
  const std::string empty = home_ + "/variants/yarrin_nolibs";
  ::mkdir((home_ + "/variants").c_str(), 0755);
  ::mkdir(empty.c_str(), 0755);
  // The working directory is moved as well as the adapter folder, so that neither offers a
  // library. The folders may remain from an earlier run, so the mkdir results are not checked; a
  // folder that could not be made shows up here.
  ASSERT_EQ(::chdir(empty.c_str()), 0);
  SetAdapterLibraryFolder(empty);
  struct Case {
    uint8_t type;
    const char* text;  // null: no box
    const char* caption;
    win::UINT icon;
  };
  const Case cases[] = {
      {1, "Canusb.dll not found or Dll version not correct!", "Can2Usb Error", 0},
      {2, "cancard.dll not found Dll version not correct!", "Can2Usb Error", 0},
      {3, "Dynamic CAN Library - not found", "CAN DRIVER", win::MB_ICONWARNING},
      {5, nullptr, nullptr, 0},
      {6, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    // The cast makes the trace print a number; a uint8_t would be printed as a character.
    SCOPED_TRACE(int(c.type));
    if (c.text) win::ScriptMessageBoxAnswer(win::IDOK);
    EXPECT_EQ(OpenType(c.type), 0);
    if (c.text)
      ExpectBox(c.text, c.caption, c.icon);
    else
      ExpectNoBox();
    EXPECT_EQ(Library().sessionResult, 0);
  }
  ASSERT_EQ(::chdir(home_.c_str()), 0);

  // Vector without one of its fifteen names: no box.
  SetAdapterLibraryFolder(home_ + "/variants/yarrin_vcand_noclock");
  // Compare type 3 in the table above: a missing file shows a warning box, while a file lacking a
  // name fails silently.
  EXPECT_EQ(OpenType(3), 0);
  ExpectNoBox();

  // Quillet without connect and read.
  SetAdapterLibraryFolder(home_ + "/variants/yarrin_quillet_noconnect");
  // For type 6 it is the other way round: the missing file was silent, and the missing names show
  // a box. The space at the end of the text is part of the comparison.
  win::ScriptMessageBoxAnswer(win::IDOK);
  EXPECT_EQ(OpenType(6), 0);
  ExpectBox("Function not supported ", "PassThruDevice Error");
}

// Follows the Vector open through its failing steps and separates those that end it from those
// that only report. No peer is attached, so a port count of 0 means that the adapter left nothing
// behind.
TEST_F(YarrinAdapters, VectorMaskAndActivation) {
  // Hardware type 9 has no channel: mask 0.
  FirmwareSessionRecord r{};
  r.adapterType = 3;
  // The hardware table holds one vcand32 channel, of type 2, so a search for type 9 finds nothing
  // and the channel mask stays empty.
  r.vectorHardwareType = 9;
  win::ScriptMessageBoxAnswer(win::IDOK);
  EXPECT_EQ(InitDeviceDll(&r), 0);
  ExpectBox("Hardware type or channel index are incorrect !", "Vector Card Error!");
  EXPECT_EQ(Library().sessionResult, 0);

  // A failed activation shows its error and leaves no session and no port behind.
  vcand_->failing = {"ncdActivateChannel"};
  win::ScriptMessageBoxAnswer(win::IDOK);
  EXPECT_EQ(OpenType(3), 0);
  ExpectBox("VERROR", "VectorCard Error !");
  EXPECT_EQ(Library().sessionResult, 0);
  EXPECT_EQ(Library().vectorPortHandle, -1);
  EXPECT_EQ(vbus::PortCount(bus_), 0u);

  // A failed acceptance (the last step) closes the port too; earlier steps only show a box.
  vcand_->failing = {"ncdSetChannelMode", "ncdSetChannelAcceptance"};
  // One answer for each expected box: the failed mode step reports and goes on, then the failed
  // acceptance reports and ends the open.
  win::ScriptMessageBoxAnswer(win::IDOK);
  win::ScriptMessageBoxAnswer(win::IDOK);
  EXPECT_EQ(OpenType(3), 0);
  EXPECT_EQ(win::TakeMessageBoxLog().size(), 2u);
  EXPECT_EQ(vbus::PortCount(bus_), 0u);
  vcand_->failing = {"ncdSetChannelMode"};
  win::ScriptMessageBoxAnswer(win::IDOK);
  // With only the mode step failing, the open shows its box and still succeeds; TearDown ends this
  // session.
  EXPECT_EQ(OpenType(3), 1);
  EXPECT_EQ(win::TakeMessageBoxLog().size(), 1u);
  EXPECT_NE(Library().vectorPortHandle, -1);
}

// Checks the default filter identifier and then feeds messages of odd sizes straight into the
// library's receive queue, without a bus frame.
TEST_F(YarrinAdapters, QuilletReceiveTakesOnlyWholeIdentifiers) {
  ASSERT_EQ(Can().awaitedIdentifier, 0u);
  ASSERT_EQ(OpenType(6), 1);
  // The open replaces an awaited identifier of 0 with 0x7E8 before starting the filter, which is
  // why 07E8 shows up in the last recorded call.
  EXPECT_EQ(Can().awaitedIdentifier, 0x7E8u) << "nothing awaited yet: 0x7E8";
  EXPECT_EQ(quillet_->calls.back(), "PassThruStartMsgFilter(1, 1, 1/00, 2/07E8, null)");
  InitCanController(0, 2, 0);
  MessageDescriptor rx;
  ASSERT_TRUE(SetupReceiveMessage(rx, InMemory(0x7E8), 0, 1, 5));
  // Even with a time-out of 0 the wait looks at the queue, so an injected message is still taken.
  Can().receiveTimeoutTicks = 0;
  auto message = [](uint32_t size, uint8_t fill) {
    PASSTHRU_MSG m{};
    // Protocol 5 is CAN in J2534, where the first four data bytes hold the identifier and the
    // payload follows. The fill covers those four bytes too, so the message carries 0x42424242 and
    // is still accepted: the family does not compare identifiers itself.
    m.ProtocolID = 5;
    m.DataSize = size;
    std::memset(m.Data, fill, sizeof m.Data);
    return m;
  };
  struct Case {
    uint32_t size;
    uint8_t result;
    int copied;
  };
  // The copied count is the size less the four identifier bytes, limited to 8: size 6 gives 2, 12
  // gives 8, and 4000 also gives 8. Size 4 is a valid message with no payload. Sizes below 4, and
  // 0xFFFFFFFF, are refused and leave the object's data alone.
  for (const Case c : {Case{0, 0, 0}, Case{3, 0, 0}, Case{4, 1, 0}, Case{6, 1, 2}, Case{12, 1, 8},
                       Case{4000, 1, 8}, Case{0xFFFFFFFF, 0, 0}}) {
    SCOPED_TRACE(c.size);
    std::memset(rx.data, 0xEE, 8);
    quillet_->inject.push_back(message(c.size, 0x42));
    EXPECT_EQ(WaitForMessage(rx), c.result);
    // Bytes beyond the copied count must keep the 0xEE fill; a short message does not clear the
    // rest of the object.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rx.data[i], i < c.copied ? 0x42 : 0xEE) << i;
  }
  EndDeviceSession();

  // Without filter start and disconnect: opens, works and closes.
  SetAdapterLibraryFolder(home_ + "/variants/yarrin_quillet_nofilter");
  // Unlike connect and read, filter start and disconnect are optional: the open succeeds and the
  // close shows no box.
  ASSERT_EQ(OpenType(6), 1);
  MessageDescriptor tx;
  InitCanController(0, 2, 0);
  ASSERT_TRUE(SetupTransmitMessage(tx, InMemory(0x7E5), 0, 0));
  TransmitMessage(tx);
  EndDeviceSession();
  ExpectNoBox();
}

// Every event here carries the awaited number 0x7E8, so only its kind or flag can be the reason
// for refusing it.
TEST_F(YarrinAdapters, HostileSoftingEventsAndKvaserFlags) {
  auto peer = vbus::Attach(bus_, vbus::PortOptions{});
  ASSERT_EQ(OpenType(1), 1);
  InitCanController(0, 2, 0);
  MessageDescriptor rx;
  ASSERT_TRUE(SetupReceiveMessage(rx, InMemory(0x7E8), 0, 1, 5));
  Can().receiveTimeoutTicks = 0;
  // A transmit acknowledgement and an extended event of the awaited number are not frames.
  softing::Event e{};
  // The length of 200 is far beyond the 8 data bytes of a CAN frame. The standard event below is
  // still accepted with it.
  e.id = 0x7E8;
  e.length = 200;
  // The two lists run in parallel: the kind at an index belongs to the event at the same index.
  softing_->inject = {e, e};
  softing_->injectKinds = {softing::kEventTransmit, softing::kEventExtended};
  EXPECT_EQ(WaitForMessage(rx), 0);
  EXPECT_EQ(WaitForMessage(rx), 0);
  softing_->inject = {e};
  softing_->injectKinds = {softing::kEventStandard};
  EXPECT_EQ(WaitForMessage(rx), 1);
  EndDeviceSession();

  ASSERT_EQ(OpenType(4), 1);
  ASSERT_TRUE(SetupReceiveMessage(rx, InMemory(0x7E8), 0, 1, 5));
  peer->Send(vbus::MakeFrame(0x7E8, {1}, vbus::kRemote));
  EXPECT_EQ(WaitForMessage(rx), 0) << "a remote frame is not standard data";
}

// The main road on type 4: the host configures controller 0, then a firmware part asks the
// module for its version and waits for the answer.
TEST_F(YarrinAdapters, ModuleAnswersThroughKvaser) {
  // The second pass puts the module on another bit rate than the adapter, so no answer can arrive
  // and the time-out path is run.
  for (const uint32_t moduleRate : {500000u, 250000u}) {
    SCOPED_TRACE(moduleRate);
    sim::SimModuleConfig config;
    config.channel = bus_;
    config.bitRate = moduleRate;
    config.groups = {};
    sim::SimModule module(config);
    // A record rate of 0 stands for the default: the configured rate becomes 500000.
    ASSERT_EQ(OpenType(4, 0), 1);
    EXPECT_EQ(Library().configured.bitRate, 500000u);
    // The first byte is 0x80 plus the frame's full length of 10, and 0x74 is code 29 shifted left
    // by two. The checksum adds the bytes from the header on: 0x74 + 0x01 = 0x75, and 0x74 + 0x03
    // = 0x77 for the next frame.
    EXPECT_EQ(Exchange({0x8A, 0x74, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x75}), kAck);
    EXPECT_EQ(Exchange({0x8A, 0x74, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x77}), kAck);
    EXPECT_EQ(Can().block[0][4], 0x01);
    EXPECT_EQ(Can().block[0][5], 0x23);

    MessageDescriptor rx, tx;
    // The awaited identifier is set before the request goes out, so the answer already has a match
    // when the wait begins.
    ASSERT_TRUE(SetupReceiveMessage(rx, InMemory(0x7E4), 0, 1, 5));
    ASSERT_TRUE(SetupTransmitMessage(tx, InMemory(0x7E5), 0, 0));
    std::memset(tx.data, 0, 8);
    tx.data[0] = 96;
    Tick(33);
    TransmitMessage(tx);
    Can().receiveTimeoutTicks = 100;
    const uint32_t start = Dev().tickCount.load();
    if (moduleRate == 500000) {
      EXPECT_EQ(WaitForMessage(rx), 1);
      EXPECT_EQ(rx.data[0], 96);
      EXPECT_EQ(rx.data[2], 0) << "the module's state byte: in operation";
      // The stamp equals the current tick because the wait returns on the turn in which the frame
      // arrives, without running another tick.
      EXPECT_EQ(rx.tick, Dev().tickCount.load());
      // The received identifier is the plain number, not the swapped form that was passed to the
      // setup.
      EXPECT_EQ(rx.identifier, 0x7E4u);
    } else {
      EXPECT_EQ(WaitForMessage(rx), 0);
      // The wait gives up after exactly the configured 100 ticks, all of them run by the wait
      // itself.
      EXPECT_EQ(Dev().tickCount.load() - start, 100u);
    }
    EndDeviceSession();
    EXPECT_EQ(vbus::PortCount(bus_), 1u);
  }
}

// The CCP master's connect-and-configure exchange over the Kvaser adapter with a CCP ECU on the
// bus (identifiers as given: the byte order low byte first).
TEST_F(YarrinAdapters, CcpMasterConfiguresAnEcuThroughKvaser) {
  sim::SimCcpEcuConfig config;
  // Each pair is a list's size and its first packet number. The last check finds 0x10, so the
  // master's list 0 was mapped to the second list configured here, not to the first.
  config.lists = {{4, 0x00}, {25, 0x10}};
  sim::SimCcpBusNode ecu(config, bus_);
  ASSERT_EQ(OpenType(4, 0), 1);
  Library().identifierByteOrder = 0;
  EXPECT_EQ(Exchange({0x8A, 0x74, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x75}), kAck);
  // The settings are written straight into the master's context below, so the flag that marks a
  // loaded configuration is set by hand.
  Dev().stateFlags |= kConfigurationLoaded;
  CcpMasterContext& m = CcpMaster();
  m.settings.croId = 0x6F0;
  m.settings.dtoId = 0x6F1;
  m.settings.listCount = 1;
  m.settings.prescaler[0] = 1;
  m.settings.idLow[0] = 0xF1;
  m.settings.enable = 1;
  m.signalCount = 3;
  // The signals take 4 + 4 + 2 = 10 bytes, more than one CAN frame can hold.
  m.signals[0] = {0x0101, 0x1000, 4};
  m.signals[1] = {0x0102, 0x1004, 4};
  m.signals[2] = {0x0103, 0x1008, 2};
  PrepareCcpMaster();
  CcpMasterConnect();
  // The exchange is driven by two connect calls with 201 ticks between them; the log checked below
  // covers both.
  Tick(201);
  CcpMasterConnect();
  std::vector<uint8_t> codes;
  for (const sim::SimCcpLogEntry& e : ecu.Log()) {
    codes.push_back(e.code);
    EXPECT_EQ(e.returnCode, 0) << int(e.code);
  }
  // In CCP terms: connect, session status, three seed and unlock pairs, session status again, list
  // size, one pointer and write pair for each of the three signals, then start. The order is part
  // of the check.
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x01, 0x0C, 0x12, 0x13, 0x12, 0x13, 0x12, 0x13, 0x0C, 0x14,
                                         0x15, 0x16, 0x15, 0x16, 0x15, 0x16, 0x06}));
  EXPECT_EQ(m.sessionStatus, 3);
  EXPECT_EQ(m.layout.lists[0].firstPid, 0x10);
}

// The CCP slave with its dispatch opened, over the Kvaser adapter: a master's CROs on 0x702 from
// the bus, the CRMs and one DTO per cycle on 0x701.
TEST_F(YarrinAdapters, CcpSlaveAnswersAMasterOnTheBus) {
  ASSERT_EQ(OpenType(4, 0), 1);
  Library().identifierByteOrder = 0;
  EXPECT_EQ(Exchange({0x8A, 0x74, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x75}), kAck);
  auto port = vbus::Attach(bus_, {});
  sim::SimCcpMaster master;
  CcpInit();
  SetCcpServeCommands(true);
  // Sends one command as the master and lets a single service cycle take and answer it. Every
  // frame then waiting goes to the master, DTOs included, and the reply is looked up by the
  // command's counter. The result is empty when no reply came.
  auto command = [&](uint8_t code, Bytes parameters) {
    const Bytes cro = master.Command(code, parameters);
    vbus::Frame f;
    f.id = 0x702;
    f.dlc = 8;
    std::copy(cro.begin(), cro.end(), f.data);
    port->Send(f);
    CcpServiceCycle();
    vbus::Frame r;
    while (port->Receive(r)) master.OnFrame(r.id, r.data);
    return master.Crm(master.LastCounter());
  };
  // The counter is raised before it is used, so the first command carries 0x45 and its reply
  // repeats it in the third byte; the next two carry 0x46 and 0x47.
  master.SetCounter(0x44);
  EXPECT_EQ(command(0x01, {0x00, 0x02}), (Bytes{0xFF, 0x00, 0x45, 0, 0, 0, 0, 0}));
  EXPECT_EQ(command(0x02, {0, 0, 0x10, 0x20, 0x30, 0x40}),
            (Bytes{0xFF, 0x00, 0x46, 0x10, 0x20, 0x30, 0x40, 0}));
  // The reply shows the transfer address moved on by the five bytes written. The address is held
  // low byte first, so 10 20 30 40 becomes 15 20 30 40.
  EXPECT_EQ(command(0x03, {5}), (Bytes{0xFF, 0x00, 0x47, 0x00, 0x15, 0x20, 0x30, 0x40}));
  EXPECT_TRUE(command(0x12, {1}).empty());
  command(0x14, {0});
  command(0x15, {0, 0, 0});
  // Enters an element of two bytes, which is why the DTO below holds two data bytes, 12 34, after
  // its packet number 00.
  command(0x16, {2, 0, 0x05, 0x01, 0x01, 0x00});
  command(0x06, {1, 0, 0, 0, 0, 25});
  for (int i = 0; i < 3; ++i) CcpServiceCycle();
  vbus::Frame r;
  while (port->Receive(r)) master.OnFrame(r.id, r.data);
  // Three cycles give three DTOs. Frames drained during the start command would be counted too, so
  // the cycle that served it sent none.
  ASSERT_EQ(master.Dtos(0).size(), 3u);
  EXPECT_EQ(master.Dtos(0)[0], (Bytes{0x00, 0x12, 0x34, 0, 0, 0, 0, 0}));
  SetCcpServeCommands(false);
}

}  // namespace
}  // namespace yarrintest
