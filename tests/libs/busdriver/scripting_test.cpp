// The seed-and-key exports with the sample security library, and the scripting-host channel on
// Kvaser CAN (type 1) and Softing (type 8).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AdapterTestSupport.h"
#include "DriverFixture.h"
#include "process.h"
#include "softing_standin.h"
#include "win/hooks.h"
#include "win/library.h"

namespace sevriktest {
namespace {

namespace fs = std::filesystem;

// The sample library's rule, computed here on its own.
std::vector<uint8_t> SampleKey(const std::vector<uint8_t>& seed) {
  // Takes three seed bytes, going round again when the seed is shorter, XORs each with 0x5A and
  // adds 0x11, 0x22 and 0x33. Seed {0x01} gives 0x6C, 0x7D, 0x8E. For {0xA0, 0x0B} the first sum
  // is 0x10B and the cast keeps 0x0B, so the key is 0x0B, 0x73, 0x2D. The seed must not be empty,
  // because the index is taken modulo its size.
  std::vector<uint8_t> key;
  for (size_t i = 0; i < 3; ++i)
    key.push_back(static_cast<uint8_t>((seed[i % seed.size()] ^ 0x5A) + 0x11 * (i + 1)));
  return key;
}

// A folder of the test's own with dlls/ of the output folder, Security/sample.so and copies of
// the sample where unsafe names would reach it.
class SecurityTest : public testing::Test {
 protected:
  void SetUp() override {
    // Kept before the chdir below: the sample's path is built from it, and TearDown returns to it.
    out_ = fs::current_path();
    DriverPath();
    dir_ = orvtest::MakeTempDir("security");
    const fs::path sample = out_ / "samples" / "security" / "sample.so";
    ASSERT_TRUE(fs::exists(sample));
    // The driver is created with the temporary folder as current folder, so relative paths into
    // dlls/ have to work from there too.
    fs::create_directory_symlink(out_ / "dlls", fs::path(dir_) / "dlls");
    fs::create_directories(fs::path(dir_) / "Security" / "sub");
    fs::copy_file(sample, fs::path(dir_) / "Security" / "sample.so");
    fs::copy_file(sample, fs::path(dir_) / "Security" / "sub" / "x.so");
    fs::copy_file(sample, fs::path(dir_) / "x.so");
    // 87 letters plus ".dll" make 91 characters. The matching .so is really put into Security/, so
    // a refusal of this name comes from its length and not from a missing file.
    long91_ = std::string(87, 'a') + ".dll";
    fs::copy_file(sample, fs::path(dir_) / "Security" / (std::string(87, 'a') + ".so"));
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    // The simulated Kvaser hardware has to be in place before the driver is created.
    vbus::SetHardware("canlib", {Leaf(TestChannel())});
    driver_ = std::make_unique<Driver>();
    ASSERT_TRUE(driver_->Ok());
  }
  void TearDown() override {
    // Undone in reverse order: the driver goes first, while its hardware and its current folder
    // still exist.
    driver_.reset();
    vbus::ClearHardware("canlib");
    EXPECT_EQ(::chdir(out_.c_str()), 0);
  }
  const SevrikApi& Api() { return *driver_->operator->(); }
  // Runs a selection expecting one "Security info" box with the text; its result.
  uint8_t SelectExpectingBox(const char* name, const std::string& text) {
    // The answer is scripted before the call, since the box comes up inside SetSecurityDll. Taking
    // the log afterwards also empties it, so a second call in the same test again sees exactly one
    // box.
    win::ScriptMessageBoxAnswer(win::IDOK, text);
    const uint8_t r = Api().SetSecurityDll(name);
    const auto boxes = win::TakeMessageBoxLog();
    EXPECT_EQ(boxes.size(), 1u);
    // EXPECT_EQ does not end the function, so an empty log must not reach boxes[0].
    if (!boxes.empty()) {
      EXPECT_EQ(boxes[0].text, text);
      EXPECT_EQ(boxes[0].caption, "Security info");
      EXPECT_EQ(boxes[0].type & win::MB_TYPEMASK, win::MB_OK);
    }
    return r;
  }
  // The seed is taken by value so that data() yields a writable pointer for the export. The key
  // comes back as a pointer set by the callee; the tests read through it and never free it. The
  // length is cast to one byte, so a seed has to stay below 256 bytes.
  int32_t Key(std::vector<uint8_t> seed, uint8_t* length, uint8_t** key) {
    return Api().CalculateSecurityKey(static_cast<uint8_t>(seed.size()), length, key, seed.data());
  }

  fs::path out_;
  std::string dir_;
  std::string long91_;
  std::unique_ptr<Driver> driver_;
};

TEST_F(SecurityTest, NoSelectionGivesNoKeyAndWritesNothing) {
  // 77 and nullptr are markers: with no library selected, the call must return 0 and leave both
  // outputs as they were.
  uint8_t length = 77;
  uint8_t* key = nullptr;
  EXPECT_EQ(Key({1, 2, 3, 4}, &length, &key), 0);
  EXPECT_EQ(length, 77);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(SelectExpectingBox("", "Security dll not selected !"), 0);
  // A selection that fails leaves nothing selected, which the next key request shows by returning
  // 0 with the marker still in place.
  EXPECT_EQ(SelectExpectingBox("missing.dll", "Currently selected security dll not found !"), 0);
  EXPECT_EQ(Key({1, 2, 3, 4}, &length, &key), 0);
  EXPECT_EQ(length, 77);
}

TEST_F(SecurityTest, SampleLibraryComputesTheKey) {
  // The caller asks for a .dll name while the file in Security/ is sample.so; the driver has to
  // map one to the other.
  ASSERT_EQ(Api().SetSecurityDll("sample.dll"), 1);
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());
  // Lengths 4, 1 and 2: the first has a byte that does not enter the key, the other two make
  // SampleKey go round the seed.
  const std::vector<std::vector<uint8_t>> seeds = {{0x12, 0x34, 0x56, 0x78}, {0x01}, {0xA0, 0x0B}};
  for (const auto& seed : seeds) {
    uint8_t length = 0;
    uint8_t* key = nullptr;
    ASSERT_EQ(Key(seed, &length, &key), 1);
    // Fatal checks, because the comparison below reads three bytes through key.
    ASSERT_EQ(length, 3);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(key, key + 3), SampleKey(seed));
  }
  // Selected again: freed and loaded again, still ready.
  EXPECT_EQ(Api().SetSecurityDll("sample.dll"), 1);
  uint8_t length = 0;
  uint8_t* key = nullptr;
  EXPECT_EQ(Key({9}, &length, &key), 1);
  Api().FreeSecurityDll();
  EXPECT_EQ(Key({9}, &length, &key), 0);
}

// Here a library is loaded but yields no key. Unlike the case without a selection, where the
// length keeps its marker, the length is set to 0 here.
TEST_F(SecurityTest, LibraryFailuresGiveNoKey) {
  ASSERT_EQ(Api().SetSecurityDll("sample.dll"), 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> seed;
  };
  const Case cases[] = {
      {"reported failure", {0xFF, 1}}, {"key longer than allowed", {0xEE, 1}}, {"empty seed", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t length = 55;
    uint8_t* key = nullptr;
    EXPECT_EQ(Api().CalculateSecurityKey(static_cast<uint8_t>(c.seed.size()), &length, &key,
                                         c.seed.empty() ? nullptr : c.seed.data()),
              0);
    EXPECT_EQ(length, 0);  // cleared before the call
    EXPECT_EQ(key, nullptr);
  }
}

TEST_F(SecurityTest, NamesLeavingTheSecurityFolderLoadNothing) {
  ASSERT_EQ(long91_.size(), 91u);
  const std::string absolute = dir_ + "/x.dll";
  // Copies of the sample lie at x.so beside Security/ and at Security/sub/x.so, so the names with
  // ".." or "sub" and the absolute path would find a loadable file if they were followed. Each
  // must end like a missing file: one box, result 0, and no key afterwards.
  for (const std::string& name :
       {std::string("..\\x.dll"), std::string("../x.dll"), absolute, std::string("sub\\x.dll"),
        std::string("sub/x.dll"), std::string("C:x.dll"), long91_}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SelectExpectingBox(name.c_str(), "Currently selected security dll not found !"), 0);
    uint8_t length = 0;
    uint8_t* key = nullptr;
    EXPECT_EQ(Key({1, 2}, &length, &key), 0);
  }
  // 90 characters are fine.
  const std::string ninety = std::string(86, 'a') + ".dll";
  // 86 letters plus ".dll" are 90 characters, one less than the refused name, which pins the limit
  // from both sides.
  fs::copy_file(out_ / "samples" / "security" / "sample.so",
                fs::path(dir_) / "Security" / (std::string(86, 'a') + ".so"));
  EXPECT_EQ(Api().SetSecurityDll(ninety.c_str()), 1);
}

// --- scripting channel --------------------------------------------------------------------------

class KvaserScriptTest : public DriverTest {};

TEST_F(KvaserScriptTest, FillAnswersTheFirstFrameOnIdentifierZero) {
  OpenLeaf();
  auto monitor = Monitor(bus_);
  ASSERT_EQ(Api().CreatePythonChannel(0x7E8), 1);
  monitor->Send(vbus::MakeFrame(0x7E8, {0x10, 0x0A, 0x62, 1, 2, 3, 4, 5}));
  // This gap is what the time stamp comparison further down measures.
  win::Sleep(10);
  monitor->Send(vbus::MakeFrame(0x7E8, {0x21, 6, 7, 8, 9, 0, 0, 0}));
  // Empties the monitor before the receive call, so that the one frame drained after it is the
  // driver's flow control.
  Drain(*monitor);
  TraceFrameRecord first{}, second{};
  ASSERT_EQ(Api().PythonReceiveMessage(&first), 1);
  EXPECT_EQ(orv::ByValue(first.Id), 0x7E8u);
  EXPECT_EQ(first.Data[0], 0x10);
  auto sent = Drain(*monitor);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 0u);
  EXPECT_EQ(Bytes(sent[0]), std::vector<uint8_t>({0x30, 0, 0, 0, 0, 0, 0, 0}));
  // One fill can take in several frames, but each call hands out a single record, in the order of
  // arrival.
  ASSERT_EQ(Api().PythonReceiveMessage(&second), 1);
  EXPECT_EQ(second.Data[0], 0x21);
  // Time stamps in 10 us units: 10 ms apart are 1000 units.
  EXPECT_NEAR(static_cast<double>(orv::ByValue(second.TimeMs)) - orv::ByValue(first.TimeMs), 1000,
              20);
  TraceFrameRecord r{};
  EXPECT_EQ(Api().PythonReceiveMessage(&r), 0);  // nothing within 1000 ms
  Api().PythonClose();
  EXPECT_EQ(Api().PythonReceiveMessage(&r), 0);
}

TEST_F(KvaserScriptTest, TypesWithoutAChannel) {
  struct Case {
    uint8_t type;
    int32_t create, receive;
  };
  // The results do not follow the existence of a channel: types 11 and 4 report 1 for a receive,
  // types 5 and 7 only for the create, 10 and 12 for neither.
  const Case cases[] = {{11, 1, 1}, {4, 1, 1}, {5, 1, 0}, {7, 1, 0}, {10, 0, 0}, {12, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    AdapterInitRecord init = Init(c.type, 0, -1, 500000);
    Api().DR_Init_Device(&init);  // sets the current type, opened or not
    EXPECT_EQ(Api().CreatePythonChannel(0x7E8), c.create);
    TraceFrameRecord r{};
    // A marker: even where the receive returns 1, the record must come back unchanged.
    r.Id = 0xABCD;
    EXPECT_EQ(Api().PythonReceiveMessage(&r), c.receive);
    EXPECT_EQ(orv::ByValue(r.Id), 0xABCDu);
  }
  EXPECT_EQ(Api().PythonSendMessage(1, nullptr, 8, 0), 0);
}

class SoftingScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test loads the library the driver will use, so that control_ reaches the state the
    // driver's calls work on.
    lib_ = win::LoadLibrary("dlls\\canusb.dll");
    ASSERT_NE(lib_, nullptr);
    reset_ = win::GetProcAddressAs<softing::SoftingStandinReset_t>(lib_, "SoftingStandinReset");
    control_ =
        win::GetProcAddressAs<softing::SoftingStandinControl_t>(lib_, "SoftingStandinControl")();
    // Reset comes before the bus name is set, as a reset drops earlier settings.
    reset_();
    control_->bus[0] = TestChannel();
    driver_ = std::make_unique<Driver>();
    ASSERT_TRUE(driver_->Ok());
    AdapterInitRecord init = Init(8, 0, -1, 500000);
    ASSERT_EQ((*driver_)->DR_Init_Device(&init), 1u);
  }
  void TearDown() override {
    // The device is closed and the driver released while the library is still loaded; FreeLibrary
    // comes last because reset_ points into it.
    if (driver_) (*driver_)->CloseDevice(8);
    driver_.reset();
    reset_();
    win::FreeLibrary(lib_);
  }
  // Queues one event for the driver's next read. The event and its kind go into two parallel
  // lists, so both must grow together. The data is copied without a length check and has to fit
  // the event's array. Channel 1 in the event is what the driver reads as its first channel.
  void Inject(uint32_t id, std::vector<uint8_t> data) {
    softing::Event e{};
    e.id = id;
    e.channel = 1;
    e.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), e.data);
    control_->inject.push_back(e);
    control_->injectKinds.push_back(softing::kEventStandard);
  }
  win::HMODULE lib_ = nullptr;
  softing::SoftingStandinReset_t reset_ = nullptr;
  softing::Control* control_ = nullptr;
  std::unique_ptr<Driver> driver_;
};

TEST_F(SoftingScriptTest, FlowControlGoesToTheIdentifierMinusEight) {
  ASSERT_EQ((*driver_)->CreatePythonChannel(0x7E8), 1);
  Inject(0x7E8, {0x10, 0x0A, 0x62, 1, 2, 3, 4, 5});
  Inject(0x7E8, {0x21, 6, 7, 8, 9, 0, 0, 0});
  // Drops the calls made while opening, so the count below covers the receive alone. 0x7E8 minus 8
  // is 0x7E0, logged in decimal as 2016.
  control_->calls.clear();
  TraceFrameRecord r{};
  ASSERT_EQ((*driver_)->PythonReceiveMessage(&r), 1);
  EXPECT_EQ(r.Data[0], 0x10);
  EXPECT_EQ(
      std::count(control_->calls.begin(), control_->calls.end(), "CANPC_send_data(2016, 0, 8)"), 1);
  ASSERT_EQ((*driver_)->PythonReceiveMessage(&r), 1);
  EXPECT_EQ(r.Data[0], 0x21);
}

TEST_F(SoftingScriptTest, AFillKeepsAtMost1024Records) {
  ASSERT_EQ((*driver_)->CreatePythonChannel(0x7E8), 1);
  // A peer repeating first frames keeps the fill going for its whole second.
  for (int i = 0; i < 1500; ++i)
    Inject(0x7E8, {0x10, 0xFF, static_cast<uint8_t>(i), 0, 0, 0, 0, 0});
  TraceFrameRecord r{};
  // Of the 1500 queued frames the first 1024 must come out in order, and the other 476 are lost.
  // Data[2] carries the low byte of the counter, so it starts again at 0 after 255 and both sides
  // are compared as bytes.
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ((*driver_)->PythonReceiveMessage(&r), 1) << i;
    ASSERT_EQ(r.Data[2], static_cast<uint8_t>(i));
  }
  EXPECT_EQ(control_->inject.size(), 0u);              // the rest was read and dropped
  EXPECT_EQ((*driver_)->PythonReceiveMessage(&r), 0);  // a new fill finds nothing
}

}  // namespace
}  // namespace sevriktest
