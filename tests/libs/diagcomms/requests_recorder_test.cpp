// The request engine on the recording driver stand-in: scripted sends, reads, J1939 results and
// keys show what the engine hands the driver and what it makes of answers no adapter family of
// the real driver gives (refused sends, seeds of every shape, flow-control answers, refusals).
#include <cstring>
#include <functional>
#include <memory>

#include "HalcombFixture.h"
#include "SevrikRecorder.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "win/clock.h"

namespace halcombtest {
namespace {

constexpr char kRecorderLibrary[] = "variants/halcomb_recorder/Halcomb.so";
constexpr char kRecorderDriver[] = "variants/halcomb_recorder/Sevrik.so";
constexpr std::size_t kFrameAt = orv::kReceivedFrameOffset;  // 20058

using Bytes = std::vector<uint8_t>;

recorder::ReadAnswer Frame(Bytes data, int32_t length = 8, int32_t stamp = 0) {
  return recorder::ReadAnswer{1, std::move(data), length, stamp};
}

uint8_t* At(DiagnosticRequestRecord& r, std::size_t offset) {
  return reinterpret_cast<uint8_t*>(&r) + offset;
}

class HalcombRequests : public testing::Test {
 protected:
  void SetUp() override {
    lib_ = std::make_unique<Library>(kRecorderLibrary);
    ASSERT_TRUE(lib_->Ok()) << lib_->Error();
    module_ = win::LoadLibrary(OutPath(kRecorderDriver).c_str());
    ASSERT_NE(module_, nullptr);
    rec_ =
        reinterpret_cast<recorder::StateFn>(win::GetProcAddress(module_, recorder::kStateExport))();
    rec_->Reset();
    FormWatch::Get() = FormWatch{};
    Api().dllAfterCreateForm(&FormWatch::Hook, reinterpret_cast<uintptr_t>(&FormWatch::Get()));
    Api().SendNewInterfaceMessage(nullptr);
    auto* form = static_cast<vcl::TCustomForm*>(FormWatch::Get().last);
    ASSERT_NE(form, nullptr);
    log_ = dynamic_cast<vcl::TListBox*>(form->FindComponent("ListBoxMsg"));
    logOn_ = dynamic_cast<vcl::TCheckBox*>(form->FindComponent("cbLog"));
    ASSERT_TRUE(log_ && logOn_);
    r_ = std::make_unique<DiagnosticRequestRecord>();
    std::memset(r_.get(), 0, sizeof *r_);
    r_->AdapterType = 1;
    r_->TransmitId = 0x7E0;
    r_->ReplyId = 0x7E8;
    r_->FlowControlId = 0x7E0;
    r_->CallerTag = 7;
    r_->Protocol = 2;
  }
  void TearDown() override {
    lib_.reset();
    if (module_) win::FreeLibrary(module_);
  }
  const HalcombApi& Api() { return *lib_->operator->(); }
  std::vector<recorder::Call> Reads() { return rec_->Named("ReadSimpleMessageFromCANChannel"); }
  // The first eight data bytes of sent message i.
  Bytes Sent(std::size_t i) {
    if (i >= rec_->sent.size()) return {};
    return Bytes(rec_->sent[i].data.begin(), rec_->sent[i].data.begin() + 8);
  }
  void Clear() {
    rec_->calls.clear();
    rec_->sent.clear();
  }

  std::unique_ptr<Library> lib_;
  win::HMODULE module_ = nullptr;
  recorder::State* rec_ = nullptr;
  vcl::TListBox* log_ = nullptr;
  vcl::TCheckBox* logOn_ = nullptr;
  std::unique_ptr<DiagnosticRequestRecord> r_;
};

// The answer's time-out each export hands the driver (read's time-out field, in ms).
TEST_F(HalcombRequests, EachExportWaitsItsOwnTime) {
  const uint8_t bytes[9] = {0x22, 0x10, 0x00, 0x00, 0x04, 5, 6, 7, 8};
  struct Case {
    const char* name;
    uint8_t protocol;
    std::function<uint8_t(DiagnosticRequestRecord*)> call;
    int32_t wait;
  } cases[] = {
      {"session", 2, [&](auto* q) { return Api().SendStartDiagnostics(3, 0, q); }, 2000},
      {"download data", 2, [&](auto* q) { return Api().DownloadData(0, 1, 3, bytes, 8, q); }, 5000},
      {"read memory", 2, [&](auto* q) { return Api().RequestMode23(bytes, 4, q); }, 500},
      {"mode 1", 2, [&](auto* q) { return Api().SendRequestPids(1, 0x0C, 0, q); }, 1000},
      {"clear pids", 2, [&](auto* q) { return Api().SendClearPids(0, 0, 1, 2, 3, 4, 5, 6, 7, q); },
       1000},
      {"general", 2,
       [&](auto* q) { return Api().SendGeneralCmmd(0, 2, 0x3E, 0, 0, 0, 0, 0, 0, 1234, q); }, 1234},
      {"row 3 KWP2000", 1, [&](auto* q) { return Api().SendReadDTCByStatus(0, 0xFF00, q); }, 5000},
      {"row 3 UDS", 2, [&](auto* q) { return Api().SendReadDTCByStatus(0, 0xFF00, q); }, 2000},
      {"row 16", 2, [&](auto* q) { return Api().RequestTransferExit(q); }, 5000},
      {"download request", 2,
       [&](auto* q) { return Api().RequestDownloadAddress(0, 1, 2, 3, 4, 5, q); }, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    r_->Protocol = c.protocol;
    EXPECT_EQ(c.call(r_.get()), 0);  // nothing answers
    ASSERT_EQ(Reads().size(), 1u);
    EXPECT_EQ(Reads()[0].args[1], c.wait);
    ASSERT_FALSE(rec_->sent.empty());
    EXPECT_EQ(rec_->sent[0].tag, 7);
    EXPECT_EQ(orv::ByValue(r_->TimeoutOrStatus), 0);
  }
  // After a response-pending answer the wait is 5000 ms.
  Clear();
  rec_->script.reads = {Frame({0x03, 0x7F, 0x10, 0x78}),
                        Frame({0x06, 0x50, 0x03, 0, 0x32, 1, 0xF4})};
  EXPECT_EQ(Api().SendStartDiagnostics(3, 0, r_.get()), 1);
  ASSERT_EQ(Reads().size(), 2u);
  EXPECT_EQ(Reads()[0].args[1], 2000);
  EXPECT_EQ(Reads()[1].args[1], 5000);
  // J1939 reads are asked for with 200 ms.
  Clear();
  r_->TimeoutOrStatus = 1000;
  Api().J1939SendGeneralCmmd(0xFEEC, 1000, r_.get());
  Api().J1939GetBAMSpecific(0xFECA, 1000, r_.get());
  const uint8_t dm14[8] = {4, 3, 0, 0, 0, 0, 0xFF, 0xFF};
  Api().SendJ1939ReadMemory(dm14, r_.get());
  for (const auto& c : rec_->calls)
    if (c.name == "J1939ReadMessage" || c.name == "J1939ReadSpecific")
      EXPECT_EQ(c.args[0], 200) << c.name;
  EXPECT_EQ(rec_->Named("J1939ReadMessage").size(), 2u);
  EXPECT_EQ(rec_->Named("J1939ReadSpecific").size(), 1u);
}

TEST_F(HalcombRequests, SerialFramesAreLoggedWithTheirAnswerTimeOut) {
  const uint8_t ids[4] = {1, 2, 3, 4};
  EXPECT_EQ(Api().ReadDataByPeriodicDataIdent(ids, 3), 0);
  ASSERT_EQ(log_->Items().Count(), 1);
  EXPECT_EQ(log_->Items()[0], "Tx : 87 D4 01 02 03 04 DE ");
  Clear();
  EXPECT_EQ(Api().RequestCalcChecksum(1, 2, 3, 0x0405), 0);
  EXPECT_EQ(Api().SendRequestEndSequence(9), 0);
  auto reads = rec_->Named("ReadData");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].args[0], 1000);
  EXPECT_EQ(reads[1].args[0], 60000);
  EXPECT_TRUE(rec_->sent.empty());  // no transport: built and logged only
  EXPECT_EQ(log_->Items()[2], "Tx : 84 84 01 85 ");
  // An answer with code 10 and no flags is the success; another code is stored and logged.
  rec_->script.serial = Bytes{0x03, 0x28, 0x00, 0x28};
  EXPECT_EQ(Api().SendRequestEndSequence(0), 1);
  EXPECT_EQ(log_->Items()[log_->Items().Count() - 1], "Rx : 03 : 28 00 ");
  rec_->script.serial = Bytes{0x02, 0x29, 0x29};
  EXPECT_EQ(Api().SendRequestEndSequence(0), 0);
  // The log off: nothing is added.
  logOn_->SetChecked(false);
  const int lines = log_->Items().Count();
  Api().SendRequestEndSequence(0);
  Api().SendStartDiagnostics(3, 0, r_.get());
  EXPECT_EQ(log_->Items().Count(), lines);
}

TEST_F(HalcombRequests, TheLogEmptiesPastTenThousandLines) {
  for (int i = 0; i < 9999; ++i) log_->Items().Add("x");
  Api().SendStartDiagnostics(3, 0, r_.get());  // one failed read: one "Rx" line
  ASSERT_EQ(log_->Items().Count(), 10000);
  EXPECT_EQ(log_->Items()[9999], "Rx : FF : ");
  Api().SendStartDiagnostics(3, 0, r_.get());
  EXPECT_EQ(log_->Items().Count(), 0);
}

TEST_F(HalcombRequests, ARefusedSendIsResentOnceWhereTheRowAllows) {
  struct Case {
    const char* name;
    std::function<uint8_t()> call;
    std::size_t sends;  // with the first send refused and the second accepted
  };
  const uint8_t five[5] = {0xF1, 0x90, 1, 2, 3};
  const uint8_t memory[5] = {0x00, 0x01, 0x10, 0x20, 0x04};
  const uint8_t data3[4] = {0, 1, 0xAA, 0xBB};
  Case cases[] = {
      {"five-byte write", [&] { return Api().WriteDataByCommonID(five, 4, r_.get()); }, 2},
      {"upload", [&] { return Api().RequestUpLoad(1, 2, 3, 4, 5, r_.get()); }, 1},
      {"single-frame transfer", [&] { return Api().DownloadData(0, 1, 3, data3, 3, r_.get()); }, 1},
      {"KWP2000 read memory",
       [&] {
         r_->Protocol = 1;
         return Api().RequestMode23(memory, 4, r_.get());
       },
       2},
      {"raw frame",
       [&] { return Api().SendGeneralCmmd(0, 2, 0x3E, 0, 0, 0, 0, 0, 0, 100, r_.get()); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    r_->Protocol = 2;
    rec_->script.sendResults = {0, 1};
    EXPECT_EQ(c.call(), 0);
    ASSERT_EQ(rec_->sent.size(), c.sends);
    if (c.sends == 2) {
      EXPECT_EQ(rec_->sent[0].function, rec_->sent[1].function);
      EXPECT_EQ(Sent(0), Sent(1));
      EXPECT_EQ(Reads().size(), 1u);
    } else {
      EXPECT_TRUE(Reads().empty());
    }
  }
  // The shapes of those frames.
  Clear();
  Api().WriteDataByCommonID(five, 4, r_.get());
  EXPECT_EQ(Sent(0), (Bytes{0x06, 0x2E, 0xF1, 0x90, 1, 2, 3, 0}));
  Clear();
  r_->Protocol = 1;
  Api().RequestMode23(memory, 4, r_.get());
  EXPECT_EQ(Sent(0), (Bytes{0x05, 0x23, 0x01, 0x10, 0x20, 0x04, 0, 0}));
  // Both sends refused: False, one read never made.
  Clear();
  rec_->script.sendResults = {0, 0};
  EXPECT_EQ(Api().WriteDataByCommonID(five, 4, r_.get()), 0);
  EXPECT_EQ(rec_->sent.size(), 2u);
  EXPECT_TRUE(Reads().empty());
}

TEST_F(HalcombRequests, SeedBuffersAndKeyFrames) {
  const uint8_t prefix[2] = {0xAA, 0xBB};
  // Key mode 1, prefix AA BB, a 4-byte single-frame seed: BB AA and the seed last byte first, as
  // five bytes.
  rec_->script.key = Bytes{0x11, 0x22, 0x33};
  rec_->script.reads = {Frame({0x06, 0x67, 0x01, 0xC1, 0xC2, 0xC3, 0xC4, 0}),
                        Frame({0x02, 0x67, 0x02})};
  EXPECT_EQ(Api().ExRequestKeySession(1, 1, 2, prefix, 1, r_.get()), 1);
  auto keys = rec_->Named("CalculateSecurityKey");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].args, (std::vector<int64_t>{5, 0xBB, 0xAA, 0xC4, 0xC3, 0xC2}));
  EXPECT_EQ(Sent(0), (Bytes{0x02, 0x27, 0x01, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Sent(1), (Bytes{0x05, 0x27, 0x02, 0x11, 0x22, 0x33, 0, 0}));

  // Key mode 0, a 4-byte single-frame seed: handed over as five bytes, the fifth zero.
  Clear();
  rec_->script.reads = {Frame({0x06, 0x67, 0x01, 0xC1, 0xC2, 0xC3, 0xC4, 0x99}),
                        Frame({0x02, 0x67, 0x02})};
  EXPECT_EQ(Api().ExRequestKeySession(1, 0, 0, nullptr, -1, r_.get()), 1);
  EXPECT_EQ(rec_->Named("CalculateSecurityKey")[0].args,
            (std::vector<int64_t>{5, 0xC1, 0xC2, 0xC3, 0xC4, 0}));

  // A 16-byte multi-frame seed in key mode 0: all 16 bytes in order.
  Clear();
  rec_->script.reads = {Frame({0x10, 0x12, 0x67, 0x01, 1,    2,  3,  4,  0x21, 5,  6, 7,
                               8,    9,    10,   11,   0x22, 12, 13, 14, 15,   16, 0, 0},
                              24),
                        Frame({0x02, 0x67, 0x02})};
  EXPECT_EQ(Api().ExRequestKeySession(1, 0, 0, nullptr, -1, r_.get()), 1);
  keys = rec_->Named("CalculateSecurityKey");
  ASSERT_EQ(keys.size(), 1u);
  std::vector<int64_t> want{16};
  for (int i = 1; i <= 16; ++i) want.push_back(i);
  EXPECT_EQ(keys[0].args, want);

  // Key mode 3, a 2-byte key: the length byte is the key length plus 2.
  Clear();
  rec_->script.key = Bytes{0x5A, 0xA5};
  rec_->script.reads = {Frame({0x06, 0x67, 0x01, 1, 2, 3, 4, 0}), Frame({0x02, 0x67, 0x02})};
  EXPECT_EQ(Api().ExRequestKeySession(1, 3, 0, nullptr, -1, r_.get()), 1);
  EXPECT_EQ(Sent(1), (Bytes{0x04, 0x27, 0x02, 0x5A, 0xA5, 0, 0, 0}));
  EXPECT_EQ(rec_->Named("CalculateSecurityKey")[0].args[0], 4);  // other modes: the buffer's size

  // A 6-byte key goes multi-frame with normal addressing (time stamp 0) after the seed read.
  Clear();
  rec_->script.key = Bytes{1, 2, 3, 4, 5, 6};
  rec_->script.reads = {Frame({0x06, 0x67, 0x01, 1, 2, 3, 4, 0}, 8, 0x12345),
                        Frame({0x02, 0x67, 0x02})};
  EXPECT_EQ(Api().ExRequestKeySession(1, 0, 0, nullptr, -1, r_.get()), 1);
  ASSERT_EQ(rec_->sent.size(), 2u);
  EXPECT_EQ(rec_->sent[1].function, "SendComplexMessageToCANChannel");
  EXPECT_EQ(rec_->sent[1].lead, 0x27);
  EXPECT_EQ(rec_->sent[1].length, 7);
  EXPECT_EQ(rec_->sent[1].stamp, 0);
  EXPECT_EQ(Sent(1), (Bytes{0x02, 1, 2, 3, 4, 5, 6, 0}));
}

TEST_F(HalcombRequests, SeedsThatDoNotFitGiveNoKeyRequest) {
  rec_->script.key = Bytes{1, 2, 3};
  uint8_t prefix[28];
  for (int i = 0; i < 28; ++i) prefix[i] = static_cast<uint8_t>(i);
  struct Case {
    const char* name;
    Bytes answer;
    int32_t length;
    uint8_t mode, count;
  } cases[] = {
      {"no seed at all (L = 1)", {0x01, 0x67, 0, 0, 0, 0, 0, 0}, 8, 0, 0},
      {"single frame past its six bytes", {0x08, 0x67, 0x01, 1, 2, 3, 4, 5}, 8, 0, 0},
      {"prefix and seed above 30 bytes", {0x06, 0x67, 0x01, 1, 2, 3, 4, 0}, 8, 1, 28},
      {"first frame with its frames missing", {0x10, 0x12, 0x67, 0x01, 1, 2, 3, 4}, 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    rec_->script.reads = {Frame(c.answer, c.length)};
    EXPECT_EQ(Api().ExRequestKeySession(1, c.mode, c.count, prefix, 27, r_.get()), 0);
    EXPECT_EQ(rec_->sent.size(), 1u);
    EXPECT_TRUE(rec_->Named("CalculateSecurityKey").empty());
  }
  // A prefix count larger than the caller's array: nothing is sent.
  Clear();
  EXPECT_EQ(Api().ExRequestKeySession(1, 1, 3, prefix, 1, r_.get()), 0);
  EXPECT_TRUE(rec_->sent.empty());
  // No library: the seed request only.
  Clear();
  rec_->script.key.reset();
  rec_->script.reads = {Frame({0x06, 0x67, 0x01, 1, 2, 3, 4, 0})};
  EXPECT_EQ(Api().ExRequestKeySession(1, 0, 0, nullptr, -1, r_.get()), 0);
  EXPECT_EQ(rec_->sent.size(), 1u);
}

TEST_F(HalcombRequests, BuildersNeverReadPastTheCallersArray) {
  std::vector<uint8_t> big(2049, 0x11);
  big[0] = 0xF1;
  big[1] = 0x90;
  struct Case {
    const char* name;
    std::function<uint8_t()> call;
  } cases[] = {
      {"code 8 count above the array",
       [&] { return Api().ExRequestKeySession(1, 1, 5, big.data(), 1, r_.get()); }},
      {"code 37 count past the highest index",
       [&] { return Api().DownloadData(0, 1, 3, big.data(), 2, r_.get()); }},
      {"code 7 empty array", [&] { return Api().RequestMode23(big.data(), -1, r_.get()); }},
      {"code 51 payload and sum above 2048 bytes",
       [&] { return Api().WriteDataByCommonID(big.data(), 2047, r_.get()); }},
      {"code 52 sub-function 1 with P0 below 2",
       [&] {
         const uint8_t d[6] = {1, 0, 1, 0xF2, 0x00, 0};
         return Api().DynamicDefineDataIdent(d, 5, r_.get());
       }},
      {"code 52 sub-function 4",
       [&] {
         const uint8_t d[3] = {8, 0, 4};
         return Api().DynamicDefineDataIdent(d, 2, r_.get());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    r_->TimeoutOrStatus = 2000;
    EXPECT_EQ(c.call(), 0);
    EXPECT_TRUE(rec_->sent.empty());
    EXPECT_TRUE(rec_->Named("DR_Init_Device").empty());
    EXPECT_EQ(orv::ByValue(r_->TimeoutOrStatus), 0);
  }
  // 2047 bytes and the sum still fit: one multi-frame request.
  Clear();
  Api().WriteDataByCommonID(big.data(), 2046, r_.get());
  ASSERT_EQ(rec_->sent.size(), 1u);
  EXPECT_EQ(rec_->sent[0].length, 2047);
  // Code 37 with n equal to the highest index is taken.
  Clear();
  Api().DownloadData(0, 1, 2, big.data(), 2, r_.get());
  EXPECT_EQ(Sent(0), (Bytes{0x03, 0x36, 0x90, 0x11, 0, 0, 0, 0}));
}

TEST_F(HalcombRequests, AnswersAndWhatTheyLeaveInTheRecord) {
  std::memset(r_->AnswerData, 0xEE, 64);
  std::memset(r_->AnswerFrames, 0xEE, 64);
  r_->AnswerLength = 77;
  r_->AnswerTimeStamp = 88;
  // Silence keeps the answer fields; the status is 0.
  EXPECT_EQ(Api().SendStartDiagnostics(3, 0, r_.get()), 0);
  EXPECT_EQ(orv::ByValue(r_->TimeoutOrStatus), 0);
  EXPECT_EQ(orv::ByValue(r_->AnswerLength), 77);
  EXPECT_EQ(orv::ByValue(r_->AnswerTimeStamp), 88);
  EXPECT_EQ(r_->AnswerData[0], 0xEE);
  // A single frame writes six answer bytes and the frame; what lies beyond keeps its contents.
  rec_->script.reads = {Frame({0x02, 0x50, 0x03, 1, 2, 3, 4, 5}, 8, 4321)};
  EXPECT_EQ(Api().SendStartDiagnostics(3, 0, r_.get()), 1);
  EXPECT_EQ(orv::ByValue(r_->AnswerLength), 2);
  EXPECT_EQ(orv::ByValue(r_->AnswerTimeStamp), 4321);
  EXPECT_EQ(Bytes(r_->AnswerData, r_->AnswerData + 7), (Bytes{0x03, 1, 2, 3, 4, 5, 0xEE}));
  EXPECT_EQ(Bytes(At(*r_, 20053), At(*r_, 20067)),
            (Bytes{0, 0, 0, 0, 0, 0x02, 0x50, 0x03, 1, 2, 3, 4, 5, 0xEE}));
  // A flow-control frame on the reply identifier: True, AnswerLength 0, the frame stored.
  rec_->script.reads = {Frame({0x30, 0x00, 0x0A, 0, 0, 0, 0, 0})};
  uint8_t got[8] = {};
  EXPECT_EQ(Api().GetSimpleMessageFromCAN(r_.get(), got, 0), 1);
  EXPECT_EQ(orv::ByValue(r_->AnswerLength), 0);
  EXPECT_EQ(Bytes(got, got + 8), (Bytes{0x30, 0x00, 0x0A, 0, 0, 0, 0, 0}));
  // A multi-frame answer that ends before its announced length: False, status 0, nothing stored.
  r_->AnswerLength = 77;
  rec_->script.reads = {Frame({0x10, 0x14, 0x63, 1, 2, 3, 4, 5, 0x21, 6, 7, 8, 9, 10, 11, 12}, 16)};
  EXPECT_EQ(Api().SendStartDiagnostics(3, 0, r_.get()), 0);
  EXPECT_EQ(orv::ByValue(r_->AnswerLength), 77);
  EXPECT_EQ(orv::ByValue(r_->TimeoutOrStatus), 0);
  // A first frame announcing five bytes or fewer is passed over.
  rec_->script.reads = {Frame({0x10, 0x05, 1, 2, 3, 4, 5, 0}), Frame({0x02, 0x50, 0x03})};
  EXPECT_EQ(Api().SendStartDiagnostics(3, 0, r_.get()), 1);
  EXPECT_EQ(Reads().size(), 4u + 2u);
}

// First frames too short to take send the reader back to wait, within the bound the pending
// answers have: 3000 of them, 20 ms apart, reach the minute, and the answer after them is not read.
TEST_F(HalcombRequests, ShortFirstFramesEndAtTheAnswerBound) {
  for (int i = 0; i < 3000; ++i) {
    recorder::ReadAnswer a = Frame({0x10, 0x05, 1, 2, 3, 4, 5, 0});
    a.delayMs = 20;
    rec_->script.reads.push_back(a);
  }
  rec_->script.reads.push_back(Frame({0x02, 0x50, 0x03}));
  const uint32_t start = win::GetTickCount();
  EXPECT_EQ(Api().SendStartDiagnostics(3, 0, r_.get()), 0);
  EXPECT_EQ(orv::ByValue(r_->TimeoutOrStatus), 0);
  EXPECT_LT(Reads().size(), 3001u);
  const uint32_t took = win::GetTickCount() - start;
  EXPECT_GE(took, 60000u);
  EXPECT_LT(took, 60100u);  // ended at the bound, not a read later
}

// The exports that once overwrote the status afterwards keep the exchange's negative code.
TEST_F(HalcombRequests, NegativeCodesReachTheHost) {
  const uint8_t write[3] = {0xF1, 0x90, 1};
  struct Case {
    const char* name;
    uint8_t sid;
    std::function<uint8_t()> call;
  } cases[] = {
      {"session", 0x10, [&] { return Api().SendStartDiagnostics(3, 0, r_.get()); }},
      {"session Ex", 0x10, [&] { return Api().SendStartDiagnosticsEx(3, 0, 0, r_.get()); }},
      {"write", 0x2E, [&] { return Api().WriteDataByCommonID(write, 2, r_.get()); }},
      {"clear", 0x14, [&] { return Api().SendClearDiagnosticInfo(0, r_.get()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_->script.reads = {Frame({0x03, 0x7F, c.sid, 0x22})};
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(orv::ByValue(r_->TimeoutOrStatus), 0x22);
  }
}

TEST_F(HalcombRequests, J1939ResultsAndIdentifiers) {
  r_->TransmitId = 0x1234;
  r_->FlowControlId = 0x5600;
  const uint8_t dm14[8] = {4, 3, 0, 0, 0, 0, 0xFF, 0xFF};
  Api().SendJ1939ReadMemory(dm14, r_.get());
  auto reads = rec_->Named("J1939ReadMessage");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].args[2], 0x12);  // transmit field
  EXPECT_EQ(reads[0].args[3], 0x8A);  // reply
  EXPECT_EQ(reads[0].args[4], 0x8A);  // flow control
  EXPECT_EQ(reads[0].args[1], 200);
  EXPECT_EQ(rec_->sent[0].timeout, 200);

  r_->TransmitId = 0x18EA00F9;
  r_->ReplyId = 0x00;
  struct Case {
    const char* name;
    recorder::ReadAnswer answer;
    uint8_t result;
    int32_t status;
    int32_t length;  // AnswerLength after (99: untouched)
  } cases[] = {
      {"nothing", {0, {}, 0, 0}, 0, 0, 99},
      {"refusal", {255, {1, 0, 0, 0}, 8, 0}, 255, 255, 99},
      {"255 without refusal", {255, {0, 0, 0, 0}, 8, 0}, 255, 0, 99},
      {"negative acknowledgement",
       {0xE8, {1, 0xFF, 0xFF, 0xFF, 0xF9, 0xEC, 0xFE, 0}, 8, 0},
       255,
       255,
       99},
      {"answer", {1, {9, 8, 7, 6, 5, 4, 3, 2}, 8, 55}, 1, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_->script.j1939Reads = {c.answer};
    r_->AnswerLength = 99;
    EXPECT_EQ(Api().J1939SendGeneralCmmd(0xFEEC, 1000, r_.get()), c.result);
    EXPECT_EQ(orv::ByValue(r_->TimeoutOrStatus), c.status);
    if (c.length == 99) {
      EXPECT_EQ(orv::ByValue(r_->AnswerLength), 0);  // the export clears it
    } else {
      EXPECT_EQ(orv::ByValue(r_->AnswerLength), c.length);
      EXPECT_EQ(orv::ByValue(r_->AnswerTimeStamp), 55);
      EXPECT_EQ(*At(*r_, kFrameAt), 9);
    }
  }
  // A memory read stores only result 1.
  rec_->script.j1939Reads = {{2, {5, 5, 5}, 3, 0}};
  r_->AnswerData[0] = 0;
  EXPECT_EQ(Api().SendJ1939ReadMemory(dm14, r_.get()), 2);
  EXPECT_EQ(r_->AnswerData[0], 0);
  // A refused J1939 send: 0 and no read.
  rec_->calls.clear();
  rec_->script.sendResults = {0};
  EXPECT_EQ(Api().J1939SendGeneralCmmd(0xFEEC, 1000, r_.get()), 0);
  EXPECT_TRUE(rec_->Named("J1939ReadMessage").empty());
}

}  // namespace
}  // namespace halcombtest
