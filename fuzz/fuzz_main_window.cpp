// The main window's creation on arbitrary config.ini, idlists.ini and signals.ini text, and the
// identity and firmware decodes on arbitrary reply bytes. The first byte picks the road.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "FuzzSeeds.h"
#include "mainwindow/MainForm.h"

namespace {

// Builds the folder on the first call only and hands out the same path afterwards. The path ends
// in a slash because the callers append "ini/" and a file name straight to it.
std::string Folder() {
  static const std::string folder = [] {
    // A folder of its own below the temporary folder, removed when the process ends.
    static const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("fuzz-main-window-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "prog" / "ini");
    // The root is static, so this handler can reach it without a capture, which atexit needs. It
    // is registered after the root is built and so runs before the root is destroyed. The error
    // code keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    return (root / "prog").string() + "/";
  }();
  return folder;
}

// One form serves all inputs of the decode road and is never deleted. Its fields outlive an input,
// so the caller has to reset the replies and MultiNode each time.
TfrmMain& DecodeForm() {
  static TfrmMain* form = new TfrmMain(nullptr);
  return *form;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // One seed for each road. The first needs the explicit length 1, because a plain "\0" literal
  // would give an empty string and lose the road byte.
  AddSeedCorpus(
      argc, argv, "fuzz-main-window-seeds",
      {std::string("\0", 1) + "[GENERAL]\nPAGE_IDX=3\nMSG_PANEL_HEIGHT=9999\nMANUFACTURER=857\n"
                              "[RATE]\nCOUNT=2\n0=1 sec\n1=\n[ANALOG_CHANNELS]\nADC_RATE03=x\n",
       std::string("\1") + "[ECBADC_ID03]\nCOUNT=3\n0=181\n2=183\n",
       std::string("\2") + "[CH_OUT_1]\nID=-5\nBIT_COUNT=99\nBYTE_ORDER=intel\nSCALE=1e400\n",
       std::string("\3") + std::string("\x5b\x54\x53\x45\x54\x01\0\0\x60\0\x1e\0\0\0\0\0", 16)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t road = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (road < 3) {
    const std::string folder = Folder();
    static const char* const kFiles[] = {"config.ini", "idlists.ini", "signals.ini"};
    // All three files go first, so a file left by an earlier input on another road can't take part
    // in this run.
    for (const char* f : kFiles) std::filesystem::remove(folder + "ini/" + f);
    std::ofstream(folder + "ini/" + kFiles[road], std::ios::binary) << text;
    // A fresh form for each input keeps creation independent of earlier runs. The folder override
    // must be set before FormCreate.
    TfrmMain form(nullptr);
    form.ProgramFolderOverride = folder;
    form.FormCreate(&form);
    form.FormDestroy(&form);
    return 0;
  }
  TfrmMain& form = DecodeForm();
  form.AllNodeReplies.clear();
  // Bytes 0 and 1 are the road and the flags, so frames start at 2. A tail below 8 bytes is
  // dropped: 17 bytes give one frame, 18 give two.
  for (size_t at = 2; at + 8 <= size; at += 8) {
    TReplyFrame r{};
    std::memcpy(r.data(), data + at, 8);
    form.AllNodeReplies.push_back(r);
  }
  // An input of one byte can reach this road, so the flag byte is read only if it is there.
  form.MultiNode = size > 1 && (data[1] & 1);
  const int32_t result = form.FirmwareReplyResult(size > 1 && (data[1] & 2));
  if (result < -1 || result > 255) __builtin_trap();
  for (uint8_t code : {90, 91, 92, 93}) form.ApplyIdentityReplies(code);
  form.DetectProductType();
  return 0;
}
