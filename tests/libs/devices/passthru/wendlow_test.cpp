// Wendlow against the simulated logger: the open sequence, connect/write/read on the virtual
// bus, argument checks, filters, held records, the sticky device state, error texts, version
// and information calls, FlexRay, the library frame without Gorvale and at unload, and the
// logger's hostile modes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "WendlowFixture.h"
#include "process.h"
#include "win/clock.h"
#include "win/hooks.h"

namespace {

using namespace wendlowtest;
using Fault = sim::J2534Firmware::Fault;
namespace fs = std::filesystem;

// A request with the sequence and the sum it carries filled in by the test.
Bytes Framed(Bytes body, uint8_t seq) {
  // The sequence goes in first because the sum covers it. Summing starts after the length byte and
  // stops before the last byte, hence size minus 2. Callers pass the sequence read from the
  // captured request, so the comparison checks the layout without depending on how many commands
  // ran before.
  body[3] = seq;
  body.back() = lunvar::FrameChecksum(body.data() + 1, body.size() - 2);
  return body;
}

TEST_F(WendlowTest, OpenConnectWriteAndReadOnTheBus) {
  ASSERT_EQ(orv::kWendlowExportCount, 28u);
  ASSERT_EQ(api_.PassThruOpen(nullptr, &device_), 0);
  EXPECT_EQ(device_, GorvaleHandle());
  // A plain open sends three requests: code 02 with sequence 1, the open itself with sequence 2,
  // and the serial number query, which has no sequence. The first two share the sum 4B because
  // 02+01 equals 01+02.
  const auto open = fw_->Requests();
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[0], (Bytes{0x05, 0x48, 0x02, 0x01, 0x4B}));
  EXPECT_EQ(open[1], (Bytes{0x05, 0x48, 0x01, 0x02, 0x4B}));
  EXPECT_EQ(open[2], (Bytes{0x04, 0xBC, 0x02, 0xBE}));

  uint32_t ch = 0;
  // The flags argument 0x100 does not reach the logger: both words around the rate in the expected
  // request are zero.
  ASSERT_EQ(api_.PassThruConnect(device_, 5, 0x100, 500000, &ch), 0);
  EXPECT_EQ(ch, 0u);
  const Bytes connect = LastRequest();
  EXPECT_EQ(connect, Framed({0x15, 0x48, 0x03, 0,    0,    0, 0, 5, 0, 0, 0,
                             0,    0,    0x07, 0xA1, 0x20, 0, 0, 0, 0, 0},
                            connect[3]));

  // The node has to be on the bus before the write to hear the frame. The pass filter is needed
  // for the other direction, since a J2534 channel passes no received message until a filter lets
  // it through.
  auto node = vbus::Attach("logger0", {});
  PassAll(ch);
  PASSTHRU_MSG m = CanMessage(5, {0, 0, 0x07, 0xE0, 0x02, 0x10, 0x03});
  uint32_t n = 1;
  ASSERT_EQ(api_.PassThruWriteMsgs(ch, &m, &n, 100), 0);
  // DataSize 7 counts the four identifier bytes, but the length byte in the request counts data
  // alone and is 3. The time-out of 100 travels as 00 00 00 64, and a zero filler stands before
  // the sum.
  const Bytes write = LastRequest();
  EXPECT_EQ(write, Framed({0x18, 0x48, 0x06, 0,    0,    0,    0,    0,    0,    0,    0,    0x64,
                           0x01, 0x00, 0x03, 0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03, 0x00, 0},
                          write[3]));
  vbus::Frame heard;
  ASSERT_TRUE(node->Receive(heard));
  EXPECT_EQ(heard.id, 0x7E0u);
  // The write stores the send time in the caller's message. The bus counts microseconds and the
  // message field milliseconds, hence the division by 1000.
  EXPECT_EQ(m.Timestamp, static_cast<uint32_t>(heard.timeUs / 1000));

  ASSERT_TRUE(node->Send(vbus::MakeFrame(0x7E8, {0x02, 0x50, 0x03})));
  PASSTHRU_MSG rx[4] = {};
  // The count is the room in the array on the way in and the number of messages delivered on the
  // way out.
  n = 4;
  ASSERT_EQ(api_.PassThruReadMsgs(ch, rx, &n, 100), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(rx[0].DataSize, 7u);
  EXPECT_EQ(rx[0].ProtocolID, 5u);
  EXPECT_EQ(rx[0].ExtraDataIndex, 7u);
  EXPECT_EQ(Bytes(rx[0].Data, rx[0].Data + 12),
            (Bytes{0, 0, 0x07, 0xE8, 0x02, 0x50, 0x03, 0, 0, 0, 0, 0}));
}

TEST_F(WendlowTest, ArgumentChecksGiveTheirStatusWithoutTraffic) {
  ASSERT_EQ(api_.PassThruOpen(nullptr, &device_), 0);
  uint32_t ch = 0;
  ASSERT_EQ(api_.PassThruConnect(device_, 5, 0, 500000, &ch), 0);
  PASSTHRU_MSG msg = CanMessage(5, {0, 0, 7, 0xE0, 1});
  uint32_t n = 0, id = 0;
  // The calls are stored as lambdas so that the loop can take the traffic count right before each
  // one runs. They share msg, n and id by reference, which is why a case that depends on the count
  // sets n itself.
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t status;
  } cases[] = {
      {"channel 20",
       [&] {
         // The channel argument is an input as well: it names the slot the caller wants, and 20 is
         // out of range.
         uint32_t c = 20;
         return api_.PassThruConnect(device_, 5, 0, 500000, &c);
       },
       81},
      {"ISO9141 without flags",
       [&] {
         uint32_t c = 1;
         return api_.PassThruConnect(device_, 3, 0, 500000, &c);
       },
       6},
      {"J1850",
       [&] {
         uint32_t c = 1;
         return api_.PassThruConnect(device_, 1, 0, 500000, &c);
       },
       1},
      {"100 kbit/s",
       [&] {
         uint32_t c = 1;
         return api_.PassThruConnect(device_, 5, 0, 100000, &c);
       },
       25},
      {"DeviceID -1",
       [&] {
         uint32_t c = 1;
         return api_.PassThruConnect(0xFFFFFFFFu, 5, 0, 500000, &c);
       },
       26},
      {"null channel", [&] { return api_.PassThruConnect(device_, 5, 0, 500000, nullptr); }, 4},
      {"read count 0",
       [&] {
         n = 0;
         return api_.PassThruReadMsgs(ch, &msg, &n, 100);
       },
       4},
      {"read null count", [&] { return api_.PassThruReadMsgs(ch, &msg, nullptr, 100); }, 4},
      {"read channel 20",
       [&] {
         n = 1;
         return api_.PassThruReadMsgs(20, &msg, &n, 100);
       },
       2},
      {"read free slot",
       [&] {
         // Slot 5 was not connected in this test, and the read is refused before anything is sent.
         // A slot that was connected and then disconnected behaves differently, as the filter test
         // shows.
         n = 1;
         return api_.PassThruReadMsgs(5, &msg, &n, 100);
       },
       26},
      {"write DataSize 4",
       [&] {
         // Four bytes are an identifier without data. A CAN write needs at least one data byte, so
         // DataSize runs from 5 to 12, and the next case tries 13.
         PASSTHRU_MSG m = CanMessage(5, {0, 0, 7, 0xE0});
         n = 1;
         return api_.PassThruWriteMsgs(ch, &m, &n, 10);
       },
       10},
      {"write DataSize 13",
       [&] {
         PASSTHRU_MSG m = CanMessage(5, Bytes(13, 1));
         n = 1;
         return api_.PassThruWriteMsgs(ch, &m, &n, 10);
       },
       10},
      {"write ISO15765 on CAN",
       [&] {
         // The message's own protocol must equal the one the channel was opened with. Protocol 6
         // on a channel of protocol 5 is turned away even though its size would fit.
         PASSTHRU_MSG m = CanMessage(6, Bytes(8, 1));
         n = 1;
         return api_.PassThruWriteMsgs(ch, &m, &n, 10);
       },
       21},
      {"write null",
       [&] {
         n = 1;
         return api_.PassThruWriteMsgs(ch, nullptr, &n, 10);
       },
       4},
      {"flow control filter on CAN",
       [&] { return api_.PassThruStartMsgFilter(ch, 3, &msg, &msg, nullptr, &id); }, 21},
      {"flow-control message on CAN",
       [&] { return api_.PassThruStartMsgFilter(ch, 1, &msg, &msg, &msg, &id); }, 22},
      {"filter type 4",
       [&] { return api_.PassThruStartMsgFilter(ch, 4, &msg, &msg, nullptr, &id); }, 10},
      {"filter null ID",
       [&] { return api_.PassThruStartMsgFilter(ch, 1, &msg, &msg, nullptr, nullptr); }, 4},
      {"SET_CONFIG ISO15765_STMIN",
       [&] {
         // Setting parameter 31 reports success, yet the traffic check shows that the value is not
         // sent to the logger.
         SCONFIG c{31, 5};
         SCONFIG_LIST l{1, &c};
         return api_.PassThruIoctl(ch, 2, &l, nullptr);
       },
       0},
      {"READ_VBATT", [&] { return api_.PassThruIoctl(ch, 3, nullptr, nullptr); }, 1},
      {"periodic message",
       [&] {
         // Starting a periodic message likewise returns 0 without sending a request, so success
         // here does not mean that a frame will appear on the bus.
         uint32_t mid = 0;
         return api_.PassThruStartPeriodicMsg(ch, &msg, &mid, 100);
       },
       0},
      {"programming voltage", [&] { return api_.PassThruSetProgrammingVoltage(device_, 12, 5000); },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = Traffic();
    EXPECT_EQ(c.call(), c.status);
    EXPECT_EQ(Traffic(), before);
  }
  // A read with Timeout 0 reports no message and sends nothing.
  n = 5;
  const size_t before = Traffic();
  EXPECT_EQ(api_.PassThruReadMsgs(ch, &msg, &n, 0), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Traffic(), before);
}

TEST_F(WendlowTest, ReadConvertsRecordsAndHoldsWhatTheCallerHadNoRoomFor) {
  const uint32_t ch = OpenAndConnect();
  const uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Six records of 17 bytes plus 6 bytes of framing make 108 bytes, sent as transfers of 100 and
  // 8. Two are skipped for their identifiers, two fill the caller's array, and 0x101 and 0x102 are
  // left to be held.
  Bytes payload;
  for (auto [id, len] : std::vector<std::pair<uint32_t, uint8_t>>{
           {0, 8}, {0x7E8, 200}, {0xFFFF, 8}, {0x100, 1}, {0x101, 2}, {0x102, 3}}) {
    const Bytes r = sim::J2534Firmware::MessageRecordBytes(42, id, len, d);
    payload.insert(payload.end(), r.begin(), r.end());
  }
  // Message reads alone are answered here, with the sequence number taken from the request so that
  // the reply is accepted. The marker test keeps the raw queries out, and returning nullopt leaves
  // the answer to the simulated firmware.
  fw_->script = [&](const Bytes& req) -> std::optional<sim::J2534Firmware::Transfers> {
    if (req.size() > 3 && req[1] == 0x48 && req[2] == lunvar::kCmdReadMsgs)
      return sim::J2534Firmware::Split(sim::J2534Firmware::LongReply(req[3], 0, payload), 100);
    return std::nullopt;
  };
  PASSTHRU_MSG rx[2];
  // The 0xCC fill shows that RxStatus and TxFlags are really set to zero and not merely left as
  // the caller had them.
  std::memset(rx, 0xCC, sizeof rx);
  uint32_t n = 2;
  ASSERT_EQ(api_.PassThruReadMsgs(ch, rx, &n, 100), 0);
  ASSERT_EQ(n, 2u);
  // Identifiers 0 and 0xFFFF are skipped; a length byte of 200 gives DataSize 12.
  EXPECT_EQ(orv::LoadBE32(rx[0].Data), 0x7E8u);
  EXPECT_EQ(rx[0].DataSize, 12u);
  EXPECT_EQ(rx[0].RxStatus, 0u);
  EXPECT_EQ(rx[0].TxFlags, 0u);
  EXPECT_EQ(rx[0].ExtraDataIndex, 12u);
  EXPECT_EQ(rx[0].Timestamp, 42u);
  EXPECT_EQ(orv::LoadBE32(rx[1].Data), 0x100u);
  EXPECT_EQ(rx[1].DataSize, 5u);
  // The rest comes first with the next read, even with Timeout 0, without traffic.
  fw_->script = nullptr;
  const size_t before = Traffic();
  n = 1;
  ASSERT_EQ(api_.PassThruReadMsgs(ch, rx, &n, 0), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(orv::LoadBE32(rx[0].Data), 0x101u);
  EXPECT_EQ(Traffic(), before);
  // Clearing the receive buffer drops what is held.
  ASSERT_EQ(api_.PassThruIoctl(ch, 8, nullptr, nullptr), 0);
  n = 1;
  EXPECT_EQ(api_.PassThruReadMsgs(ch, rx, &n, 0), 0);
  EXPECT_EQ(n, 0u);
}

TEST_F(WendlowTest, WritesEveryMessageAndStopsAtTheFirstFailure) {
  const uint32_t ch = OpenAndConnect();
  auto node = vbus::Attach("logger0", {});
  PASSTHRU_MSG m[3] = {CanMessage(5, {0, 0, 1, 0, 0xAA}), CanMessage(5, {0, 0, 1, 1, 0xBB}),
                       CanMessage(5, {0, 0, 1, 2})};
  // The count leaves out the third message, which has an identifier and no data. It is raised to 3
  // further down: the first two messages are then sent again, the third is refused with 10, and n
  // comes back as 2.
  uint32_t n = 2;
  EXPECT_EQ(api_.PassThruWriteMsgs(ch, m, &n, 100), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(fw_->RequestsOf(lunvar::kCmdWriteMsg).size(), 2u);
  vbus::Frame f;
  ASSERT_TRUE(node->Receive(f));
  EXPECT_EQ(f.id, 0x100u);
  ASSERT_TRUE(node->Receive(f));
  EXPECT_EQ(f.id, 0x101u);
  n = 3;
  EXPECT_EQ(api_.PassThruWriteMsgs(ch, m, &n, 100), 10);
  EXPECT_EQ(n, 2u);
}

TEST_F(WendlowTest, FiltersTheirLimitAndTheirStops) {
  const uint32_t ch = OpenAndConnect();
  std::vector<uint32_t> ids;
  // Ten filters fill the table. The eleventh start is refused with 12 from the library's own
  // count, so the traffic does not change.
  for (int i = 0; i < 10; ++i) ids.push_back(PassAll(ch));
  EXPECT_EQ(ids.front(), lunvar::kFirstFilterId);
  PASSTHRU_MSG mask = CanMessage(5, {0, 0, 0, 0});
  uint32_t id = 0;
  size_t before = Traffic();
  EXPECT_EQ(api_.PassThruStartMsgFilter(ch, 1, &mask, &mask, nullptr, &id), 12);
  EXPECT_EQ(Traffic(), before);
  // A stop frees its entry for the next start; the stop drains the channel with two reads.
  ASSERT_EQ(api_.PassThruStopMsgFilter(ch, ids[3]), 0);
  EXPECT_EQ(fw_->RequestsOf(lunvar::kCmdReadMsgs).size(), 2u);
  // This start takes the entry that was just freed and brings the table back to ten, which is the
  // number of stop requests the clear below has to send.
  EXPECT_EQ(api_.PassThruStartMsgFilter(ch, 1, &mask, &mask, nullptr, &id), 0);
  // CLEAR_MSG_FILTERS stops all ten on the logger.
  const size_t stops = fw_->RequestsOf(lunvar::kCmdStopFilter).size();
  EXPECT_EQ(api_.PassThruIoctl(ch, 10, nullptr, nullptr), 0);
  EXPECT_EQ(fw_->RequestsOf(lunvar::kCmdStopFilter).size(), stops + 10);
  // ISO 15765 takes flow-control filters only.
  uint32_t iso = 2;
  ASSERT_EQ(api_.PassThruConnect(device_, 6, 0, 500000, &iso), 0);
  PASSTHRU_MSG fc = CanMessage(6, {0, 0, 7, 0xE0});
  EXPECT_EQ(api_.PassThruStartMsgFilter(iso, 1, &fc, &fc, &fc, &id), 21);
  EXPECT_EQ(api_.PassThruStartMsgFilter(iso, 3, &fc, &fc, &fc, &id), 0);
  // After a disconnect a read still goes out, for channel FF FF FF FF.
  ASSERT_EQ(api_.PassThruDisconnect(ch), 0);
  PASSTHRU_MSG rx;
  uint32_t n = 1;
  // The status does not matter here, just the request. Its channel number is FF FF FF FF because
  // the slot no longer has a logger channel, and the nonzero time-out is what makes the read go
  // out at all.
  api_.PassThruReadMsgs(ch, &rx, &n, 20);
  const Bytes read = LastRequest();
  EXPECT_EQ(read[2], lunvar::kCmdReadMsgs);
  EXPECT_EQ(Bytes(read.begin() + 4, read.begin() + 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(WendlowTest, ConfigurationCalls) {
  const uint32_t ch = OpenAndConnect();
  SCONFIG c[2] = {{1, 0}, {3, 0xAB00}};
  SCONFIG_LIST l{2, c};
  ASSERT_EQ(api_.PassThruIoctl(ch, 1, &l, nullptr), 0);
  EXPECT_EQ(c[0].Value, 500000u);
  EXPECT_EQ(c[1].Value, 0xAB00u);  // only the first entry is served
  // The loopback entry stands first because the get call above served just the first entry of its
  // list. The data rate behind it is not checked afterwards.
  SCONFIG set[2] = {{3, 1}, {1, 250000}};
  SCONFIG_LIST sl{2, set};
  ASSERT_EQ(api_.PassThruIoctl(ch, 2, &sl, nullptr), 0);
  // Loopback is a one-byte answer and just the low byte of the value is replaced: 0xAB00 becomes
  // 0xAB01. Callers that do not clear Value first will see their old upper bytes.
  SCONFIG loop{3, 0xAB00};
  SCONFIG_LIST ll{1, &loop};
  ASSERT_EQ(api_.PassThruIoctl(ch, 1, &ll, nullptr), 0);
  EXPECT_EQ(loop.Value, 0xAB01u);
  const Bytes setLoop = fw_->RequestsOf(lunvar::kCmdSetLoopback).at(0);
  EXPECT_EQ(setLoop.size(), 10u);
  // The logger's channel number of the slot.
  SCONFIG out{0, 0};
  SCONFIG_LIST ol{1, &out};
  // This call returns its result through the output list and takes no input, unlike the two
  // configuration calls above.
  ASSERT_EQ(api_.PassThruIoctl(ch, orv::kJ2534GetLoggerChannel, nullptr, &ol), 0);
  EXPECT_EQ(out.Value, ch);
  // An error answer or a wrong sum gives no rate.
  for (Fault f : {Fault::ErrorAnswer, Fault::BadChecksum}) {
    fw_->SetFault(lunvar::kCmdGetDataRate, f);
    // The 7 stands for whatever the caller had in the field. With an error answer or a wrong sum
    // it has to survive.
    SCONFIG rate{1, 7};
    SCONFIG_LIST rl{1, &rate};
    api_.PassThruIoctl(ch, 1, &rl, nullptr);
    EXPECT_EQ(rate.Value, 7u);
  }
}

TEST_F(WendlowTest, StatusEightHoldsUntilOpenCloseOrConnect) {
  const uint32_t ch = OpenAndConnect();
  fw_->SetFault(lunvar::kCmdConnect, Fault::Silent);
  uint32_t other = 1;
  // The failed connect is for slot 1, but its status 8 belongs to the device as a whole. The calls
  // below use the healthy channel in slot 0 and are refused too.
  EXPECT_EQ(api_.PassThruConnect(device_, 5, 0, 500000, &other), 8);
  // The logger would answer again from here on, so the 8s that follow come from the library's
  // stored state and not from the link. The unchanged traffic count confirms it.
  fw_->ClearFaults();
  const size_t before = Traffic();
  PASSTHRU_MSG rx;
  uint32_t n = 1;
  EXPECT_EQ(api_.PassThruReadMsgs(ch, &rx, &n, 100), 8);
  EXPECT_EQ(api_.PassThruIoctl(ch, 8, nullptr, nullptr), 8);
  EXPECT_EQ(api_.PassThruDisconnect(ch), 8);
  EXPECT_EQ(Traffic(), before);
  EXPECT_EQ(LastError(), "Device ID invalid.");
  ASSERT_EQ(api_.PassThruConnect(device_, 5, 0, 500000, &other), 0);
  EXPECT_EQ(api_.PassThruReadMsgs(ch, &rx, &n, 0), 0);
}

TEST_F(WendlowTest, OpenAnsweredOpenElsewhereGivesAUsableHandle) {
  fw_->openResult = 1;
  // Result 1 from the logger becomes status 14, device in use. The handle is filled in all the
  // same, and the status does not stick as 8 does: the connect that follows succeeds.
  EXPECT_EQ(api_.PassThruOpen(nullptr, &device_), 14);
  EXPECT_EQ(device_, GorvaleHandle());
  uint32_t ch = 0;
  EXPECT_EQ(api_.PassThruConnect(device_, 5, 0, 500000, &ch), 0);
}

TEST_F(WendlowTest, ErrorTextsFitTheCallersEightyBytes) {
  ASSERT_EQ(api_.PassThruOpen(nullptr, &device_), 0);
  uint32_t c = 20;
  EXPECT_EQ(api_.PassThruConnect(device_, 5, 0, 500000, &c), 81);
  EXPECT_EQ(LastError(), "Max supported channels limit is exceeded.");
  c = 0;
  ASSERT_EQ(api_.PassThruConnect(device_, 5, 0, 500000, &c), 0);
  PASSTHRU_MSG m = CanMessage(6, Bytes(8, 1));
  uint32_t n = 1;
  ASSERT_EQ(api_.PassThruWriteMsgs(c, &m, &n, 10), 21);
  char text[100];
  // The array is larger than the 80 bytes a caller has to provide. The long text is cut to 79
  // characters plus the terminator, and the 0xEE bytes from index 80 on show that nothing is
  // written past it.
  std::memset(text, 0xEE, sizeof text);
  EXPECT_EQ(api_.PassThruGetLastError(text), 0);
  EXPECT_STREQ(text,
               "Protocol type in the message does not match the protocol associated with the Ch");
  EXPECT_EQ(std::strlen(text), 79u);
  for (size_t i = 80; i < sizeof text; ++i) EXPECT_EQ(static_cast<uint8_t>(text[i]), 0xEE);
  // A status without text gives an empty text.
  EXPECT_EQ(api_.PassThruWriteMsgs(c, nullptr, &n, 10), 4);
  // The logger's status byte 0x40 is passed on unchanged. No text belongs to it, and the prefilled
  // buffer shows that an empty string is stored instead of the previous error's text.
  fw_->SetFault(lunvar::kCmdClearBuffer, Fault::StatusByte, 0x40);
  EXPECT_EQ(api_.PassThruIoctl(c, 7, nullptr, nullptr), 0x40);
  std::memset(text, 0xEE, sizeof text);
  api_.PassThruGetLastError(text);
  EXPECT_EQ(text[0], '\0');
}

TEST_F(WendlowTest, VersionsAndInformation) {
  ASSERT_EQ(api_.PassThruOpen(nullptr, &device_), 0);
  char fw[80], dll[80], apiText[80];
  // The second text is the long case: 62 characters and the 2 leading bytes make a 64-byte reply,
  // and the whole text must come through.
  for (const std::string& info : {std::string("LUNVAR J2534 3.2"), std::string(62, 'x')}) {
    fw_->info = info;
    ASSERT_EQ(api_.PassThruReadVersion(device_, fw, dll, apiText), 0);
    EXPECT_EQ(std::string(fw), info);
    EXPECT_STREQ(dll, "2.12.0.0");
    EXPECT_STREQ(apiText, "04.04");
  }
  // Raw queries have no marker byte, so their code is the second byte of the request, and that is
  // what the fault is keyed on.
  fw_->SetFault(lunvar::kInfoQuery[1], Fault::Silent);
  std::strcpy(fw, "kept");
  // A silent logger costs just the firmware text. The buffer keeps its old content, while the
  // library's own version is still filled in and the call returns 7.
  EXPECT_EQ(api_.PassThruReadVersion(device_, fw, dll, apiText), 7);
  EXPECT_STREQ(fw, "kept");
  EXPECT_STREQ(dll, "2.12.0.0");
  fw_->ClearFaults();

  char text[20], api2[8], dll2[12];
  // Handle 0 gives the result 0, yet the two version texts are written because they do not depend
  // on a logger.
  EXPECT_EQ(api_.GetLunvarInfo(0, text, api2, dll2), 0u);
  EXPECT_STREQ(dll2, "2.12.0.0");
  EXPECT_STREQ(api2, "04.04");
  // The pairs are the reply length and the characters expected. A 30-byte reply carries 28
  // characters and is cut to 13; an 8-byte reply carries 6, and all of them arrive.
  for (auto [reply, chars] : std::vector<std::pair<size_t, size_t>>{{30, 13}, {8, 6}}) {
    fw_->info = std::string(reply - 2, 'v');
    std::memset(text, 0x55, sizeof text);
    EXPECT_EQ(api_.GetLunvarInfo(device_, text, api2, dll2), 1u);
    EXPECT_EQ(std::strlen(text), chars);
  }
  char serial[10];
  EXPECT_EQ(api_.GetLunvarSerialNumber(device_, serial), 1u);
  EXPECT_STREQ(serial, "LV0417");
  EXPECT_EQ(api_.GetLunvarFirmware(12345), 0u);
  LoggerInfo recs[10];
  EXPECT_NE(api_.GetConnectedLoggers(recs), 0u);
  EXPECT_EQ(orv::ByValue(recs[0].handle), GorvaleHandle());
}

TEST_F(WendlowTest, UnloadDisconnectsBothChannelsThenCloses) {
  const uint32_t ch0 = OpenAndConnect(0);
  uint32_t ch1 = 1;
  ASSERT_EQ(api_.PassThruConnect(device_, 5, 0, 500000, &ch1), 0);
  ASSERT_EQ(ch0, 0u);
  // The requests of the open and the two connects are dropped here, so that the list afterwards
  // holds just what the unload sent. No filter was started, so no stop requests are mixed in.
  fw_->ClearRequests();
  Unload();
  const auto r = fw_->Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0][2], lunvar::kCmdDisconnect);
  EXPECT_EQ(Bytes(r[0].begin() + 4, r[0].begin() + 8), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(r[1][2], lunvar::kCmdDisconnect);
  EXPECT_EQ(Bytes(r[1].begin() + 4, r[1].begin() + 8), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(r[2][2], lunvar::kCmdClose);
}

// --- FlexRay ---------------------------------------------------------------------------------

TEST_F(WendlowTest, FlexRayCalls) {
  ASSERT_EQ(api_.PassThruOpen(nullptr, &device_), 0);
  uint8_t config[80];
  // Rising byte values make a shifted or swapped part of the 80-byte block visible in the
  // comparison.
  for (int i = 0; i < 80; ++i) config[i] = static_cast<uint8_t>(i);
  // The 17 is overwritten with the first channel number, so a FlexRay connect does not take the
  // incoming value as a request for a channel. The refused connect before it uses up no number.
  uint32_t ch = 17;
  EXPECT_EQ(api_.PassThruConnectFR(device_, 5, &ch, config), 1);
  ASSERT_EQ(api_.PassThruConnectFR(device_, 0x10000, &ch, config), 0);
  EXPECT_EQ(ch, lunvar::kFlexRayFirstChannel);
  EXPECT_EQ(fw_->FlexRayConfig(16), Bytes(config, config + 80));
  EXPECT_EQ(api_.PassThruFRStart(0), 4);
  EXPECT_EQ(api_.PassThruFRStart(21), 2);
  EXPECT_EQ(api_.PassThruFRStart(16), 0);
  const uint8_t slot[7] = {1, 2, 3, 4, 5, 6, 7};
  // Channel 21 is rejected by the start call but accepted here and sent as it is. The range check
  // differs from call to call, so do not assume a shared one.
  EXPECT_EQ(api_.PassThruFRSetSlot(21, 0xFF, slot), 0);
  EXPECT_EQ(LastRequest()[7], 21);
  EXPECT_EQ(api_.PassThruFRDiagSlot(16, 0, 70, 254), 0);
  const Bytes diag = LastRequest();
  // The 16-bit value 70 travels high byte first as 00 46, between the one-byte 0 and the one-byte
  // 254 (FE).
  EXPECT_EQ(Bytes(diag.begin() + 4, diag.end() - 1), (Bytes{0, 0, 0, 16, 0, 0x00, 0x46, 0xFE}));
  EXPECT_EQ(api_.PassThruFRDiagRXSlot(21, 1, 2, 3), 2);
  EXPECT_EQ(api_.PassThruFRDiagRXSlot(16, 1, 0x0203, 4), 0);
  const Bytes rxDiag = LastRequest();
  EXPECT_EQ(rxDiag[2], lunvar::kCmdFrDiagRxSlot);
  EXPECT_EQ(Bytes(rxDiag.begin() + 8, rxDiag.end() - 1), (Bytes{1, 2, 3, 4}));
  // Writes: at most 240 bytes; a write clears a pending 8.
  const Bytes data(241, 0x5A);
  EXPECT_EQ(api_.PassThruFRWriteMsg(16, 1, 2, 241, data.data()), 10);
  EXPECT_EQ(api_.PassThruFRWriteMsg(16, 1, 2, 240, data.data()), 0);
  // The request adds 15 bytes to the data, so 240 data bytes give 255, the largest total that the
  // single length byte can express. This is where the limit of 240 comes from.
  EXPECT_EQ(LastRequest().size(), 255u);
  fw_->SetFault(lunvar::kCmdConnect, Fault::Silent);
  uint32_t can = 1;
  ASSERT_EQ(api_.PassThruConnect(device_, 5, 0, 500000, &can), 8);
  fw_->ClearFaults();
  // The stop is refused because of the pending 8. The write in between is let through and clears
  // it, after which the same stop succeeds.
  EXPECT_EQ(api_.PassThruFRStop(16), 8);
  EXPECT_EQ(api_.PassThruFRWriteMsg(16, 1, 2, 3, data.data()), 0);
  EXPECT_EQ(api_.PassThruFRStop(16), 0);
  fw_->SetFault(lunvar::kCmdFrClearBuffer, Fault::Silent);
  EXPECT_EQ(api_.PassThruFRClearBuffer(16), 7);
}

TEST_F(WendlowTest, FlexRayReadsWithContinuationAndCapacity) {
  ASSERT_EQ(api_.PassThruOpen(nullptr, &device_), 0);
  uint8_t config[80] = {};
  uint32_t ch = 0;
  ASSERT_EQ(api_.PassThruConnectFR(device_, 0x10000, &ch, config), 0);
  uint8_t buf[400];
  uint32_t n = 0;
  // The count is the buffer's capacity on entry, and a capacity of 0 is an argument error.
  EXPECT_EQ(api_.PassThruFRReadMsgs(ch, buf, &n, 100), 4);
  // 300 bytes waiting, room for 100.
  Bytes entries;
  // An entry with 7 data bytes takes 15 bytes, so twenty of them make 300. The loop index goes
  // into the data, which lets the comparison catch entries that are lost or out of order.
  for (int i = 0; i < 20; ++i) {
    const Bytes e = sim::J2534Firmware::FlexRayEntry(static_cast<uint16_t>(i), 1, 7,
                                                     Bytes(7, static_cast<uint8_t>(i)));
    entries.insert(entries.end(), e.begin(), e.end());
  }
  ASSERT_EQ(entries.size(), 300u);
  fw_->flexRayFrameMost = 120;
  fw_->QueueFlexRay(entries);
  n = 100;
  EXPECT_EQ(api_.PassThruFRReadMsgs(ch, buf, &n, 100), 18);
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(Bytes(buf, buf + 100), Bytes(entries.begin(), entries.begin() + 100));
  // With room for all: the first frame and its continuation frames in one run, status 17.
  fw_->QueueFlexRay(entries);
  n = sizeof buf;
  EXPECT_EQ(api_.PassThruFRReadMsgs(ch, buf, &n, 100), 17);
  EXPECT_EQ(n, 300u);
  EXPECT_EQ(Bytes(buf, buf + 300), entries);
  // Nothing is waiting now, so the read ends with 16 and a count of 0 once its time-out has
  // passed.
  n = sizeof buf;
  EXPECT_EQ(api_.PassThruFRReadMsgs(ch, buf, &n, 20), 16);
  EXPECT_EQ(n, 0u);
}

// --- without Gorvale -------------------------------------------------------------------------

class WendlowAloneTest : public WendlowTest {
 protected:
  void SetUp() override {
    // Only the library is copied, and the working directory moves to the same folder, so Gorvale
    // is found neither beside the library nor in the current directory. The answer to the message
    // box must be scripted before the base SetUp, because loading the library brings up the box.
    folder_ = orvtest::MakeTempDir("wendlow-alone");
    fs::copy_file(OutFolder() + "/Wendlow.so", folder_ + "/Wendlow.so");
    back_ = OutFolder();
    ASSERT_EQ(::chdir(folder_.c_str()), 0);
    win::ScriptMessageBoxAnswer(win::IDOK, "GORVALE.DLL");
    WendlowTest::SetUp();
  }
  void TearDown() override {
    // The base class finishes its work while the working directory is still the temporary one. The
    // old directory is restored afterwards so that later tests find their files.
    WendlowTest::TearDown();
    ASSERT_EQ(::chdir(back_.c_str()), 0);
  }
  // The path passed in is ignored, so a load requested by the base fixture also gets the isolated
  // copy.
  void Load(const std::string&) override { WendlowTest::Load(folder_ + "/Wendlow.so"); }
  std::string folder_, back_;
};

TEST_F(WendlowAloneTest, EveryCallGivesEightAndOpenTriesAgain) {
  // SetUp loaded the copy beside no Gorvale: the box came once.
  Unload();
  win::ScriptMessageBoxAnswer(win::IDOK, "GORVALE.DLL");
  Load("");
  // Taking the log also empties it. The count after the open below is therefore that call's single
  // box, which shows that the open tries to load Gorvale again.
  auto boxes = win::TakeMessageBoxLog();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, "Communication module GORVALE.DLL not found.");
  EXPECT_EQ(boxes.back().caption, "Initialization error.");
  win::ScriptMessageBoxAnswer(win::IDOK, "GORVALE.DLL");
  EXPECT_EQ(api_.PassThruOpen(nullptr, &device_), 8);
  EXPECT_EQ(device_, 0xFFFFFFFFu);
  EXPECT_EQ(win::TakeMessageBoxLog().size(), 1u);
  uint32_t ch = 0;
  // Without a device, connect answers 26 for the handle and not 8, because the handle is checked
  // against one that was never obtained.
  EXPECT_EQ(api_.PassThruConnect(0, 5, 0, 500000, &ch), 26);
  LoggerInfo recs[10];
  // The fill shows that the whole array of ten records is zeroed, even though the call reports 0
  // loggers.
  std::memset(recs, 0x33, sizeof recs);
  EXPECT_EQ(api_.GetConnectedLoggers(recs), 0u);
  const Bytes zero(sizeof recs, 0);
  EXPECT_EQ(std::memcmp(recs, zero.data(), sizeof recs), 0);
  EXPECT_EQ(Traffic(), 0u);
}

}  // namespace

// --- hostile logger --------------------------------------------------------------------------

namespace {

TEST_F(WendlowTest, HostileAnswersEndWithinTheirWaits) {
  const uint32_t ch = OpenAndConnect();
  PassAll(ch);
  auto node = vbus::Attach("logger0", {});
  uint8_t config[80] = {};
  PASSTHRU_MSG rx[1000];
  auto read = [&](uint32_t timeout) {
    uint32_t n = 1000;
    const int32_t st = api_.PassThruReadMsgs(ch, rx, &n, timeout);
    // Adding 1000 keeps a count from being taken for a status: 722 records give 1722, while a
    // failed read returns its small status number.
    return st == 0 ? static_cast<int32_t>(1000 + n) : st;  // 1000 + count on success
  };
  auto write = [&] {
    PASSTHRU_MSG m = CanMessage(5, {0, 0, 1, 0, 1});
    uint32_t n = 1;
    return api_.PassThruWriteMsgs(ch, &m, &n, 50);
  };
  auto frRead = [&] {
    uint32_t frCh = 0;
    // The FlexRay connect takes over slot 0, which the CAN tests use. The connect and filter
    // further down give the slot back, or the next case would read from a FlexRay channel. A
    // failed connect returns -1, which matches no expected status.
    if (api_.PassThruConnectFR(device_, 0x10000, &frCh, config) != 0) return -1;
    fw_->QueueFlexRay(Bytes(100, 1));
    static uint8_t buf[512];
    uint32_t n = sizeof buf;
    const int32_t st = api_.PassThruFRReadMsgs(frCh, buf, &n, 100);
    uint32_t again = 0;
    api_.PassThruConnect(device_, 5, 0, 500000, &again);  // slot 0 back to CAN
    PassAll(ch);
    return st;
  };
  struct Case {
    const char* what;
    uint8_t code;
    Fault fault;
    uint8_t value;
    std::function<int32_t()> call;
    int32_t status;
    uint32_t mostMs;
  } cases[] = {
      {"read unanswered", lunvar::kCmdReadMsgs, Fault::Silent, 0, [&] { return read(100); }, 16,
       250},
      {"read foreign header", lunvar::kCmdReadMsgs, Fault::ForeignHeader, 0,
       [&] { return read(100); }, 16, 250},
      {"read foreign sequence", lunvar::kCmdReadMsgs, Fault::WrongSequence, 0,
       [&] { return read(100); }, 16, 250},
      {"read chattering", lunvar::kCmdReadMsgs, Fault::Chatter, 0, [&] { return read(100); }, 16,
       250},
      {"read stops halfway", lunvar::kCmdReadMsgs, Fault::Truncated, 0, [&] { return read(100); },
       16, 400},
      {"read status byte", lunvar::kCmdReadMsgs, Fault::StatusByte, 0x30,
       [&] {
         // A frame is put on the bus first so that a record is waiting. The nonzero status byte
         // must win over it.
         node->Send(vbus::MakeFrame(0x7E8, {1}));
         return read(100);
       },
       0x30, 250},
      {"read of 20000 bytes", lunvar::kCmdReadMsgs, Fault::Oversize, 0, [&] { return read(100); },
       1000 + 722, 400},
      {"write refused", lunvar::kCmdWriteMsg, Fault::StatusByte, 17, write, 17, 200},
      // An unacknowledged write timed out, whatever the last call's status was (16 here).
      {"write unanswered", lunvar::kCmdWriteMsg, Fault::Silent, 0, write, 9, 200},
      {"connect with a foreign sequence", lunvar::kCmdConnect, Fault::WrongSequence, 0,
       [&] {
         // Slot 3 is used so that the failing connect does not touch the channel in slot 0. The
         // accepted result differs by command: 255 gives 20 for a connect but 8 for a close.
         uint32_t c = 3;
         return api_.PassThruConnect(device_, 5, 0, 500000, &c);
       },
       8, 1200},
      {"connect answered 255", lunvar::kCmdConnect, Fault::StatusByte, 255,
       [&] {
         uint32_t c = 3;
         return api_.PassThruConnect(device_, 5, 0, 500000, &c);
       },
       20, 1200},
      {"data rate cut short", lunvar::kCmdGetDataRate, Fault::TooShort, 0,
       [&] {
         // The function returns the configuration value instead of the status. A shortened reply
         // has to leave the 9 in place.
         SCONFIG c{1, 9};
         SCONFIG_LIST l{1, &c};
         api_.PassThruIoctl(ch, 1, &l, nullptr);
         return static_cast<int32_t>(c.Value);
       },
       9, 1200},
      {"FlexRay read foreign header", lunvar::kCmdFrReadMsgs, Fault::ForeignHeader, 0, frRead, 16,
       3000},
      {"FlexRay read stops halfway", lunvar::kCmdFrReadMsgs, Fault::Truncated, 0, frRead, 16, 3000},
      {"FlexRay read unanswered", lunvar::kCmdFrReadMsgs, Fault::Silent, 0, frRead, 16, 3000},
      {"open unanswered", lunvar::kCmdOpen, Fault::Silent, 0,
       [&] { return api_.PassThruOpen(nullptr, &device_); }, 8, 4500},
      {"serial unanswered", lunvar::kSerialQuery[1], Fault::Silent, 0,
       [&] { return api_.PassThruOpen(nullptr, &device_); }, 8, 4500},
      {"close answered 255", lunvar::kCmdClose, Fault::StatusByte, 255,
       [&] { return api_.PassThruClose(device_); }, 8, 2500},
  };
  // Each round breaks one command, checks both the status and the longest time allowed, and then
  // repairs the connection, so that a case does not inherit a sticky 8 or a lost filter from the
  // one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw_->ClearFaults();
    fw_->SetFault(c.code, c.fault, c.value);
    const uint32_t start = win::GetTickCount();
    EXPECT_EQ(c.call(), c.status);
    EXPECT_LE(win::GetTickCount() - start, c.mostMs);
    // The library keeps working once the logger behaves.
    fw_->ClearFaults();
    // Bytes the faulty answer left on the link would be read as the first chunk of the next reply,
    // so they are dropped before the new open.
    logger_->ClearQueued();
    ASSERT_EQ(api_.PassThruOpen(nullptr, &device_), 0);
    uint32_t again = 0;
    ASSERT_EQ(api_.PassThruConnect(device_, 5, 0, 500000, &again), 0);
    PassAll(ch);
    // Status 16 on a quiet bus means that the exchange worked and no message was waiting.
    EXPECT_EQ(read(10), 16);
  }
}

}  // namespace

namespace {

TEST_F(WendlowTest, LongRepliesInAnyTransferSizeAndDisconnectDropsHeldRecords) {
  const uint32_t ch = OpenAndConnect();
  PassAll(ch);
  auto node = vbus::Attach("logger0", {});
  PASSTHRU_MSG rx[40];
  // Thirty records make 30 * 17 + 6 = 516 bytes, so transfers of 64 and of 512 both end with a
  // piece of 4 bytes. The identifier and the data byte of the last message show that the joined
  // reply kept its order.
  for (size_t transfer : {64u, 200u, 512u}) {
    SCOPED_TRACE(transfer);
    fw_->transferSize = transfer;
    for (uint32_t i = 0; i < 30; ++i)
      ASSERT_TRUE(node->Send(vbus::MakeFrame(0x300 + i, {uint8_t(i)})));
    uint32_t n = 40;
    ASSERT_EQ(api_.PassThruReadMsgs(ch, rx, &n, 100), 0);
    ASSERT_EQ(n, 30u);
    EXPECT_EQ(orv::LoadBE32(rx[29].Data), 0x300u + 29);
    EXPECT_EQ(rx[29].Data[4], 29);
  }
  // Records held for the next read go with a disconnect.
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(node->Send(vbus::MakeFrame(0x400 + i, {1})));
  // There is room for one message of three, so two are held. After the disconnect a read with
  // Timeout 0, which would hand out held records, returns none.
  uint32_t n = 1;
  ASSERT_EQ(api_.PassThruReadMsgs(ch, rx, &n, 100), 0);
  ASSERT_EQ(n, 1u);
  ASSERT_EQ(api_.PassThruDisconnect(ch), 0);
  n = 5;
  EXPECT_EQ(api_.PassThruReadMsgs(ch, rx, &n, 0), 0);
  EXPECT_EQ(n, 0u);
}

// After a call that succeeded, a logger that stays silent fails each command with its own code:
// 9 for a write, 7 for the others; nothing is counted, handed out or entered without a reply.
TEST_F(WendlowTest, UnansweredCommandsFailAfterASuccess) {
  const uint32_t ch = OpenAndConnect();
  // This filter is acknowledged and stays in the library's table. Its ID serves the stop case and
  // the check at the end.
  const uint32_t kept = PassAll(ch);
  PASSTHRU_MSG m[2] = {CanMessage(5, {0, 0, 1, 0, 1}), CanMessage(5, {0, 0, 1, 1, 2})};
  PASSTHRU_MSG mask = CanMessage(5, {0, 0, 0, 0}), pattern = mask;
  uint32_t n = 0, filterId = 0;
  SCONFIG config{1, 0};
  SCONFIG_LIST list{1, &config};
  struct Case {
    const char* what;
    uint8_t code;
    std::function<int32_t()> call;
    int32_t status;
  } cases[] = {
      {"write", lunvar::kCmdWriteMsg,
       [&] {
         n = 1;
         return api_.PassThruWriteMsgs(ch, m, &n, 50);
       },
       9},
      {"start filter", lunvar::kCmdStartFilter,
       [&] {
         filterId = 0xABCD;
         return api_.PassThruStartMsgFilter(ch, 1, &mask, &pattern, nullptr, &filterId);
       },
       7},
      {"stop filter", lunvar::kCmdStopFilter, [&] { return api_.PassThruStopMsgFilter(ch, kept); },
       7},
      {"get data rate", lunvar::kCmdGetDataRate,
       [&] {
         config = {1, 77};
         return api_.PassThruIoctl(ch, 1, &list, nullptr);
       },
       7},
      {"set data rate", lunvar::kCmdSetDataRate,
       [&] {
         config = {1, 250000};
         return api_.PassThruIoctl(ch, 2, &list, nullptr);
       },
       7},
      {"get loopback", lunvar::kCmdGetLoopback,
       [&] {
         config = {3, 77};
         return api_.PassThruIoctl(ch, 1, &list, nullptr);
       },
       7},
      {"set loopback", lunvar::kCmdSetLoopback,
       [&] {
         config = {3, 1};
         return api_.PassThruIoctl(ch, 2, &list, nullptr);
       },
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This call succeeds without needing the logger and sets the stored status to 0. A command
    // that merely returned the last status after silence would then report success and fail the
    // case.
    ASSERT_EQ(api_.PassThruStopPeriodicMsg(ch, 0), 0);  // the last status is 0
    fw_->SetFault(c.code, Fault::Silent);
    EXPECT_EQ(c.call(), c.status);
    fw_->ClearFaults();
    // Searching backwards from position 0 makes this a test for how the text begins, so the rest
    // of the message may vary.
    EXPECT_EQ(LastError().rfind(c.status == 9 ? "Timeout." : "Undefined error", 0), 0u);
  }
  // The write case set n to 1 and no later case touches it, so 0 means that the unanswered write
  // was not counted. The filter ID still holds the value it had before its failed start.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(filterId, 0xABCDu);
  // Of two messages the first is acknowledged and the second is not: one counts.
  int writes = 0;
  fw_->script = [&](const Bytes& r) -> std::optional<sim::J2534Firmware::Transfers> {
    // The counter moves only for write requests because the code is compared first. An empty list
    // of transfers means silence, whereas nullopt lets the firmware answer normally.
    if (r.size() > 2 && r[2] == lunvar::kCmdWriteMsg && ++writes == 2)
      return sim::J2534Firmware::Transfers{};
    return std::nullopt;
  };
  n = 2;
  EXPECT_EQ(api_.PassThruWriteMsgs(ch, m, &n, 50), 9);
  EXPECT_EQ(n, 1u);
  fw_->script = nullptr;
  // Only the filter the logger acknowledged is in the table: the disconnect stops it alone. The
  // unanswered stop left it there, though the logger had stopped it (so it now refuses the ID).
  const size_t before = fw_->Requests().size();
  EXPECT_EQ(api_.PassThruDisconnect(ch), 22);
  std::vector<Bytes> stops;
  const auto all = fw_->Requests();
  for (size_t i = before; i < all.size(); ++i)
    if (all[i][2] == lunvar::kCmdStopFilter) stops.push_back(all[i]);
  ASSERT_EQ(stops.size(), 1u);
  // The filter ID follows the 4-byte header and the 4-byte channel, hence offset 8.
  EXPECT_EQ(orv::LoadBE32(stops[0].data() + 8), kept);
}

// A read without pMsg runs and drops the records of its reply: the next read hands over only
// what came after it.
TEST_F(WendlowTest, ReadWithoutMessagesDropsTheReply) {
  const uint32_t ch = OpenAndConnect();
  PassAll(ch);
  auto node = vbus::Attach("logger0", {});
  for (uint32_t i = 0; i < 5; ++i)
    ASSERT_TRUE(node->Send(vbus::MakeFrame(0x300 + i, {uint8_t(i)})));
  uint32_t n = 5;
  // With a null array the count comes back as 0, although five messages were waiting and the call
  // succeeds.
  ASSERT_EQ(api_.PassThruReadMsgs(ch, nullptr, &n, 100), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(node->Send(vbus::MakeFrame(0x456, {9})));
  PASSTHRU_MSG rx[8];
  // Room for eight would show any of the five earlier messages if they had been held. Just 0x456
  // arrives.
  n = 8;
  ASSERT_EQ(api_.PassThruReadMsgs(ch, rx, &n, 100), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(orv::LoadBE32(rx[0].Data), 0x456u);
}

// Gorvale beside the library, no logger plugged in.
class WendlowNoLoggerTest : public WendlowTest {
 protected:
  // The base fixture asks this hook whether to plug in the simulated logger, so the rest of its
  // set-up stays the same.
  bool PlugLogger() const override { return false; }
};

TEST_F(WendlowNoLoggerTest, NothingFoundGivesZeroRecordsAndEight) {
  LoggerInfo recs[10];
  std::memset(recs, 0x33, sizeof recs);
  EXPECT_EQ(api_.GetConnectedLoggers(recs), 0u);
  const Bytes zero(sizeof recs, 0);
  EXPECT_EQ(std::memcmp(recs, zero.data(), sizeof recs), 0);
  // A failed open stores FFFFFFFF in the caller's handle, a value that a connect refuses with 26.
  EXPECT_EQ(api_.PassThruOpen(nullptr, &device_), 8);
  EXPECT_EQ(device_, 0xFFFFFFFFu);
  char serial[10];
  EXPECT_EQ(api_.GetLunvarSerialNumber(1, serial), 0u);
  EXPECT_EQ(serial[0], '\0');
}

}  // namespace

namespace {

TEST_F(WendlowTest, FlexRayChannelsShareSlotZero) {
  ASSERT_EQ(api_.PassThruOpen(nullptr, &device_), 0);
  uint8_t config[80] = {};
  uint32_t a = 0, b = 0;
  ASSERT_EQ(api_.PassThruConnectFR(device_, 0x10000, &a, config), 0);
  ASSERT_EQ(api_.PassThruConnectFR(device_, 0x10000, &b, config), 0);
  // Channel numbers count up from 16. The second connect reuses the slot, so 17 replaces 16 as the
  // number the library remembers there.
  EXPECT_EQ(a, 16u);
  EXPECT_EQ(b, 17u);
  // The read goes to the last channel whatever ChannelID it is given.
  uint8_t buf[64];
  uint32_t n = sizeof buf;
  // Channel 5 was not connected, yet the read goes out with 17. Its status is ignored because
  // nothing is queued and just the request matters.
  api_.PassThruFRReadMsgs(5, buf, &n, 20);
  Bytes r = LastRequest();
  EXPECT_EQ(r[2], lunvar::kCmdFrReadMsgs);
  EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 8), (Bytes{0, 0, 0, 17}));
  // The other calls send the ChannelID they are given.
  EXPECT_EQ(api_.PassThruFRStart(16), 0);
  r = LastRequest();
  EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 8), (Bytes{0, 0, 0, 16}));
  // A CAN read on ChannelID 0 reads the FlexRay channel's number.
  PASSTHRU_MSG rx;
  n = 1;
  // The CAN read finds its logger channel through slot 0, which holds the FlexRay number at this
  // point. Connecting one kind of channel therefore redirects reads meant for the other.
  api_.PassThruReadMsgs(0, &rx, &n, 20);
  r = LastRequest();
  EXPECT_EQ(r[2], lunvar::kCmdReadMsgs);
  EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 8), (Bytes{0, 0, 0, 17}));
}

}  // namespace
