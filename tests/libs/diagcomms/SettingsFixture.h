// Settings form tests: the form linked in, bound to the recording driver stand-in, with the host
// program's folder (ini, Templates) in a fresh temporary folder of each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CFormSerialCommunication.h"
#include "SevrikLink.h"
#include "SevrikRecorder.h"
#include "process.h"
#include "vcl/IniFiles.h"
#include "vcl/Jpeg.h"
#include "win/clock.h"
#include "win/messages.h"
#include "win/library.h"

namespace halcombtest {

// The driver library is searched below the working directory, so the tests must start in the
// output folder.
inline std::string OutFolder() {
  char cwd[4096];
  return std::string(::getcwd(cwd, sizeof cwd));
}

// Status texts the form sent.
struct Status {
  std::string text;
  int32_t status;
};
// A function-local static, because OnStatus is a plain function without access to the fixture.
// SetUp empties the list for each test.
inline std::vector<Status>& Statuses() {
  static std::vector<Status> s;
  return s;
}
inline void OnStatus(const char* text, int32_t status) { Statuses().push_back({text, status}); }

// A small picture file (the Templates are data files of the installation).
inline void WritePicture(const std::string& file) {
  // Goes through a real JPEG encoder, so the form finds a file it can decode.
  vcl::TBitmap bmp;
  bmp.SetWidth(4);
  bmp.SetHeight(4);
  vcl::TJPEGImage jpg;
  jpg.Assign(&bmp);
  vcl::TFileStream out(file, vcl::fmCreate);
  jpg.SaveToStream(out);
}

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The form's driver calls and the test's view of them must meet in the same loaded library, so
    // both the binding and the state come from module_.
    module_ = win::LoadLibrary((OutFolder() + "/variants/halcomb_recorder/Sevrik.so").c_str());
    ASSERT_NE(module_, nullptr);
    ASSERT_EQ(halcomb::BindSevrik(module_), "");
    auto state =
        reinterpret_cast<recorder::StateFn>(win::GetProcAddress(module_, recorder::kStateExport));
    ASSERT_NE(state, nullptr);
    // Points into the library, so it is valid only until TearDown frees it.
    rec_ = state();
    rec_->Reset();
    folder_ = orvtest::MakeTempDir("halcomb");
    std::filesystem::create_directories(folder_ + "/ini");
    std::filesystem::create_directories(folder_ + "/Templates");
    WritePicture(folder_ + "/Templates/obd2.jpg");
    halcomb::SetHostProgramFolder(folder_);
    Statuses().clear();
  }
  void TearDown() override {
    // The form goes first, while the driver is still bound, in case its destruction calls it; the
    // library is freed last.
    form_.reset();
    halcomb::SetHostProgramFolder("");
    halcomb::UnbindSevrik();
    if (module_) win::FreeLibrary(module_);
  }

  // Replaces an earlier form, whose reference is then dead. Node needs a form, so call this before
  // it.
  halcomb::TFormSerialCommunication& MakeForm() {
    form_.reset(vcl::TCustomForm::Create<halcomb::TFormSerialCommunication>(nullptr));
    form_->OnStatusText = OnStatus;
    return *form_;
  }

  void WriteIni(const std::string& text) { std::ofstream(folder_ + "/ini/candevices.ini") << text; }
  std::string Ini(const std::string& section, const std::string& key,
                  const std::string& def = "<none>") {
    vcl::TIniFile ini(folder_ + "/ini/candevices.ini");
    return ini.ReadString(section, key, def);
  }

  // Indexes count from 0 and -1 stops the descent: (name, 1, 0) is the first child of the second
  // child. An unknown adapter gives null.
  vcl::TTreeNode* Node(const std::string& adapter, int child = -1, int grandchild = -1) {
    vcl::TTreeNode* n = form_->FindAdapterNode(adapter);
    if (n && child >= 0) n = n->Item(child);
    if (n && grandchild >= 0) n = n->Item(grandchild);
    return n;
  }

  win::HMODULE module_ = nullptr;
  recorder::State* rec_ = nullptr;
  std::string folder_;
  std::unique_ptr<halcomb::TFormSerialCommunication> form_;
};

}  // namespace halcombtest
