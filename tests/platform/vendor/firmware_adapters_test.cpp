// The stand-ins that the interface firmware's adapter families bind (vcand32, Wexlock, Quillet,
// and the CAN library's acceptance filter and override open), loaded by file and bound by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PassThruRecords.h"
#include "canlib_standin.h"
#include "quillet_standin.h"
#include "vbus/hardware.h"
#include "vcand32_standin.h"
#include "wexlock_standin.h"
#include "win/library.h"

namespace {

// Looks an export up by its exact spelling and casts it to Fn. A missing name is only a non-fatal
// failure, so the test goes on with a null pointer; the printed name tells which lookup failed.
template <class Fn>
Fn Entry(win::HMODULE m, const char* name) {
  Fn f = win::GetProcAddressAs<Fn>(m, name);
  EXPECT_NE(f, nullptr) << name;
  return f;
}

// Puts the running test's name into the bus name, so frames and port counts of one test cannot mix
// with another's. current_test_info() is null outside a running test, so call this only from a
// test body.
std::string BusOf() {
  return std::string("adapters-") + testing::UnitTest::GetInstance()->current_test_info()->name();
}

TEST(FirmwareAdapterStandins, VcandMasksQueueAndReceipts) {
  win::HMODULE m = win::LoadLibrary("dlls/vcand32.so");
  ASSERT_NE(m, nullptr);
  const std::string bus = BusOf();
  vbus::HardwareChannel a, b;
  a.busChannel = b.busChannel = bus;
  // Both channels share one card type and differ only in channelOnCard, which is what the mask
  // lookups below tell apart: channel 0 gives bit 0 (1), channel 1 gives bit 1 (2). A third
  // channel, another card type or a second card matches nothing and gives 0.
  a.cardType = 2;
  b.cardType = 2;
  b.channelOnCard = 1;
  a.defaultBitRate = b.defaultBitRate = 500000;
  vbus::SetHardware("vcand32", {a, b});
  auto open = Entry<vcand::ncdOpenDriver_t>(m, "ncdOpenDriver");
  auto close = Entry<vcand::ncdCloseDriver_t>(m, "ncdCloseDriver");
  auto mask = Entry<vcand::ncdGetChannelMask_t>(m, "ncdGetChannelMask");
  auto openPort = Entry<vcand::ncdOpenPort_t>(m, "ncdOpenPort");
  auto mode = Entry<vcand::ncdSetChannelMode_t>(m, "ncdSetChannelMode");
  auto activate = Entry<vcand::ncdActivateChannel_t>(m, "ncdActivateChannel");
  auto transmit = Entry<vcand::ncdTransmit_t>(m, "ncdTransmit");
  auto receive = Entry<vcand::ncdReceive1_t>(m, "ncdReceive1");
  auto text = Entry<vcand::ncdGetErrorString_t>(m, "ncdGetErrorString");
  ASSERT_EQ(open(), vcand::kSuccess);
  EXPECT_EQ(mask(2, 0, 0), 1u);
  EXPECT_EQ(mask(2, 0, 1), 2u);
  EXPECT_EQ(mask(2, 0, 2), 0u);
  EXPECT_EQ(mask(3, 0, 0), 0u);
  EXPECT_EQ(mask(2, 1, 0), 0u);

  int32_t port = -1;
  uint32_t permission = 0;
  ASSERT_EQ(openPort(&port, "test", 1, 1, &permission, 128), vcand::kSuccess);
  EXPECT_EQ(permission, 1u);
  int32_t second = -1;
  // Preset to 7 so that the 0 expected below can only come from the call writing a refusal, not
  // from an untouched variable.
  uint32_t secondPermission = 7;
  ASSERT_EQ(openPort(&second, "other", 1, 1, &secondPermission, 128), vcand::kSuccess);
  EXPECT_EQ(secondPermission, 0u) << "init access goes to the first port";
  ASSERT_EQ(mode(port, 1, 1, 0), vcand::kSuccess);
  ASSERT_EQ(activate(port, 1), vcand::kSuccess);
  // The peer is the outside witness on the same bus: it shows what really left the port and feeds
  // frames in. It stays attached until the test ends.
  auto peer = vbus::Attach(bus, vbus::PortOptions{});

  vcand::Event e{};
  e.tag = vcand::kTagTransmit;
  e.msg.id = 0x321;
  e.msg.dlc = 8;
  e.msg.data[0] = 0x99;
  ASSERT_EQ(transmit(port, 1, &e), vcand::kSuccess);
  vbus::Frame f;
  ASSERT_TRUE(peer->Receive(f));
  EXPECT_EQ(f.id, 0x321u);
  vcand::Event* got = nullptr;
  // The port also gets its own transmission back, marked as a receipt. It has to be read here, or
  // the loop below would count 201 events and fail its zero-flags check.
  ASSERT_EQ(receive(port, &got), vcand::kSuccess);
  EXPECT_EQ(got->tag, vcand::kTagReceive);
  EXPECT_EQ(got->msg.flags, vcand::kFlagTxReceipt);
  // Nothing is read while these 200 frames go out, so they overrun the queue size of 128 given to
  // openPort by 72. The loop stops at the first result other than success, and the check after it
  // shows that this was an empty queue and not some other error.
  for (int i = 0; i < 200; ++i) peer->Send(vbus::MakeFrame(0x100 + i, {1}));
  int received = 0;
  while (receive(port, &got) == vcand::kSuccess) {
    EXPECT_EQ(got->tag, vcand::kTagReceive);
    EXPECT_EQ(got->msg.flags, 0);
    ++received;
  }
  EXPECT_EQ(received, 200) << "the bus keeps what the 128-event queue has no room for yet";
  EXPECT_EQ(receive(port, &got), vcand::kQueueIsEmpty);
  EXPECT_STREQ(text(vcand::kQueueIsEmpty), "VERR_QUEUE_IS_EMPTY");
  EXPECT_EQ(transmit(port, 1, nullptr), vcand::kWrongParameter);
  // Neither port was closed on its own, so closing the driver must leave none of them on the bus.
  // The one port still counted is the peer's.
  close();
  EXPECT_EQ(vbus::PortCount(bus), 1u);
  // The hardware list is kept under the library's name and not the test's, so it is cleared before
  // another test can find it.
  vbus::ClearHardware("vcand32");
  win::FreeLibrary(m);
}

TEST(FirmwareAdapterStandins, WexlockRecordAndAcceptance) {
  // A Windows-style path with a backslash and .dll must load as well as the slash and .so form
  // used for vcand32.
  win::HMODULE m = win::LoadLibrary("dlls\\Wexlock.dll");
  ASSERT_NE(m, nullptr);
  const std::string bus = BusOf();
  vbus::HardwareChannel h;
  h.busChannel = bus;
  h.defaultBitRate = 250000;
  vbus::SetHardware("wexlock", {h});
  auto init = Entry<wexlock::NoArg_t>(m, "_InitDevice");
  auto close = Entry<wexlock::NoArg_t>(m, "_CloseDevice");
  auto send = Entry<wexlock::MessageArg_t>(m, "_RS_SendMessage");
  auto read = Entry<wexlock::MessageArg_t>(m, "_RS_ReadMessage");
  auto accept = Entry<wexlock::MessageArg_t>(m, "_SetAcceptanceMask");
  // The leading underscore is part of the export name; the lookup must not add or strip it.
  EXPECT_EQ(win::GetProcAddress(m, "InitDevice"), nullptr) << "names as spelled";
  wexlock::Message r{};
  EXPECT_EQ(read(&r), wexlock::kNotOpen);
  ASSERT_EQ(init(), wexlock::kOk);
  vbus::PortOptions o;
  // The peer runs at the channel's default rate set above, so both ends of the bus agree on
  // 250000.
  o.bitRate = 250000;
  auto peer = vbus::Attach(bus, o);
  // The acceptance call takes the same record type as send and read; here only its identifier is
  // filled in.
  r.id = 0x7E8;
  ASSERT_EQ(accept(&r), wexlock::kOk);
  // The unwanted frame goes first, so a filter that let it through would show up as the wrong
  // identifier in the first read. The second read then proves that nothing else was queued.
  peer->Send(vbus::MakeFrame(0x7E0, {1}));
  peer->Send(vbus::MakeFrame(0x7E8, {2, 3}));
  // The record still holds 0x7E8 from the acceptance call. Clearing it makes sure that the
  // identifier checked below was written by the read.
  r = wexlock::Message{};
  r.flags = 0x08;
  ASSERT_EQ(read(&r), wexlock::kOk);
  EXPECT_EQ(r.id, 0x7E8u) << "only the acceptance identifier passes";
  EXPECT_EQ(r.length, 2);
  EXPECT_EQ(r.data[1], 3);
  EXPECT_EQ(read(&r), wexlock::kNoMessage);
  wexlock::Message out{};
  out.id = 0x123;
  out.length = 8;
  out.data[7] = 0x77;
  ASSERT_EQ(send(&out), wexlock::kOk);
  vbus::Frame f;
  ASSERT_TRUE(peer->Receive(f));
  EXPECT_EQ(f.data[7], 0x77);
  // A classic CAN frame holds at most eight data bytes, so a length of 9 must be refused.
  out.length = 9;
  EXPECT_EQ(send(&out), wexlock::kFailed);
  close();
  EXPECT_EQ(vbus::PortCount(bus), 1u);
  vbus::ClearHardware("wexlock");
  win::FreeLibrary(m);
}

TEST(FirmwareAdapterStandins, QuilletConnectFilterWriteRead) {
  win::HMODULE m = win::LoadLibrary("dlls/quillet.so");
  ASSERT_NE(m, nullptr);
  const std::string bus = BusOf();
  vbus::HardwareChannel h;
  h.busChannel = bus;
  h.defaultBitRate = 500000;
  vbus::SetHardware("quillet", {h});
  auto connect = Entry<quillet::PassThruConnect_t>(m, "PassThruConnect");
  auto disconnect = Entry<quillet::PassThruDisconnect_t>(m, "PassThruDisconnect");
  auto readMsgs = Entry<quillet::PassThruReadMsgs_t>(m, "PassThruReadMsgs");
  auto writeMsgs = Entry<quillet::PassThruWriteMsgs_t>(m, "PassThruWriteMsgs");
  auto filter = Entry<quillet::PassThruStartMsgFilter_t>(m, "PassThruStartMsgFilter");
  auto version = Entry<quillet::PassThruReadVersion_t>(m, "PassThruReadVersion");
  uint32_t channel = 0;
  EXPECT_EQ(connect(6, 0, &channel), quillet::kInvalidProtocolId);
  ASSERT_EQ(connect(quillet::kProtocolCan, 0, &channel), quillet::kNoError);
  auto peer = vbus::Attach(bus, vbus::PortOptions{});
  auto msg = std::make_unique<PASSTHRU_MSG>();
  auto mask = std::make_unique<PASSTHRU_MSG>();
  std::memset(msg.get(), 0, sizeof *msg);
  std::memset(mask.get(), 0, sizeof *mask);
  uint32_t count = 1;
  // With no filter set, this frame is dropped and not held back. The first read after the filter
  // is set expects three data bytes, so a late delivery of this one-byte frame would fail there.
  peer->Send(vbus::MakeFrame(0x7E8, {1}));
  EXPECT_EQ(readMsgs(channel, msg.get(), &count, 0), quillet::kBufferEmpty) << "no filter yet";
  // Pass 0x7E8 only: identifier bytes 00 00 07 E8 under a full mask.
  mask->DataSize = msg->DataSize = 4;
  std::memset(mask->Data, 0xFF, 4);
  msg->Data[2] = 0x07;
  msg->Data[3] = 0xE8;
  uint32_t id = 0;
  // The flow control argument is null because a pass filter has none. Under the full mask all four
  // identifier bytes must match, so 0x7E0 fails on its last byte, E0 against E8.
  ASSERT_EQ(filter(channel, quillet::kPassFilter, mask.get(), msg.get(), nullptr, &id), 0);
  peer->Send(vbus::MakeFrame(0x7E0, {1}));
  peer->Send(vbus::MakeFrame(0x7E8, {5, 6, 7}));
  count = 1;
  ASSERT_EQ(readMsgs(channel, msg.get(), &count, 0), quillet::kNoError);
  EXPECT_EQ(count, 1u);
  // DataSize counts the four identifier bytes as well: 4 + 3 data bytes = 7, which puts the last
  // data byte, 7, at Data[6].
  EXPECT_EQ(msg->DataSize, 7u);
  EXPECT_EQ(msg->Data[3], 0xE8);
  EXPECT_EQ(msg->Data[6], 7);
  // Write: identifier first, then the bytes.
  std::memset(msg.get(), 0, sizeof *msg);
  msg->ProtocolID = quillet::kProtocolCan;
  // 12 is four identifier bytes plus eight data bytes, so the peer must see a dlc of 8 and find
  // Data[4] as its first data byte.
  msg->DataSize = 12;
  msg->Data[2] = 0x07;
  msg->Data[3] = 0xE5;
  msg->Data[4] = 96;
  count = 1;
  ASSERT_EQ(writeMsgs(channel, msg.get(), &count, 0), quillet::kNoError);
  vbus::Frame f;
  ASSERT_TRUE(peer->Receive(f));
  EXPECT_EQ(f.id, 0x7E5u);
  EXPECT_EQ(f.dlc, 8);
  EXPECT_EQ(f.data[0], 96);
  // 13 would leave nine data bytes after the identifier, one more than the frame can carry.
  msg->DataSize = 13;
  EXPECT_NE(writeMsgs(channel, msg.get(), &count, 0), quillet::kNoError);
  // The pass-thru API passes no buffer sizes; the caller has to supply 80 characters for each
  // string.
  char fw[80], dll[80], api[80];
  ASSERT_EQ(version(fw, dll, api), quillet::kNoError);
  EXPECT_STREQ(api, "02.02");
  EXPECT_EQ(disconnect(channel), quillet::kNoError);
  EXPECT_EQ(vbus::PortCount(bus), 1u);
  vbus::ClearHardware("quillet");
  win::FreeLibrary(m);
}

TEST(FirmwareAdapterStandins, CanlibAcceptanceFilterAndOverride) {
  win::HMODULE m = win::LoadLibrary("dlls\\canlib32.dll");
  ASSERT_NE(m, nullptr);
  const std::string bus = BusOf();
  vbus::HardwareChannel h;
  h.busChannel = bus;
  h.cardType = canHWTYPE_LEAF;
  h.defaultBitRate = 500000;
  vbus::SetHardware("canlib", {h});
  auto init = Entry<canInitializeLibrary_t>(m, "canInitializeLibrary");
  auto open = Entry<canOpenChannel_t>(m, "canOpenChannel");
  auto close = Entry<canClose_t>(m, "canClose");
  auto busOn = Entry<canBusOn_t>(m, "canBusOn");
  auto filter = Entry<canSetAcceptanceFilter_t>(m, "canSetAcceptanceFilter");
  auto read = Entry<canRead_t>(m, "canRead");
  init();
  // While h1 holds the channel exclusively, a plain open is refused, yet an open with the override
  // flag still gets a handle. h1 must go on working beside h2, which the filter and read calls
  // below show.
  const canHandle h1 = open(0, canOPEN_EXCLUSIVE);
  ASSERT_GE(h1, 0);
  EXPECT_EQ(open(0, 0), canERR_NOCHANNELS);
  const canHandle h2 = open(0, canOPEN_OVERRIDE_EXCLUSIVE);
  ASSERT_GE(h2, 0);
  ASSERT_EQ(busOn(h1), canOK);
  // The mask 0x7FF compares all eleven bits of a standard identifier. 0x7E0 differs from 0x7E8 in
  // bit 3, so it is dropped, and the second read finds no message.
  ASSERT_EQ(filter(h1, 0x7E8, 0x7FF, 0), canOK);
  auto peer = vbus::Attach(bus, vbus::PortOptions{});
  peer->Send(vbus::MakeFrame(0x7E0, {1}));
  peer->Send(vbus::MakeFrame(0x7E8, {2}));
  int32_t id = 0;
  uint8_t data[8];
  uint32_t dlc = 0, flags = 0, time = 0;
  ASSERT_EQ(read(h1, &id, data, &dlc, &flags, &time), canOK);
  EXPECT_EQ(id, 0x7E8);
  EXPECT_EQ(read(h1, &id, data, &dlc, &flags, &time), canERR_NOMSG);
  EXPECT_EQ(filter(99, 0, 0, 0), canERR_INVHANDLE);
  close(h2);
  close(h1);
  vbus::ClearHardware("canlib");
  win::FreeLibrary(m);
}

}  // namespace
