// A main window created headless on a fresh program folder, with its status rows as text.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mainwindow/MainForm.h"
#include "process.h"

struct TTestMainWindow {
  explicit TTestMainWindow(const std::string& Hint) {
    root = orvtest::MakeTempDir(Hint) + "/";
    program = root + "prog/";
    std::filesystem::create_directories(program + "ini");
    std::filesystem::create_directories(program + "etc");
    // Construction finished as the program's: a control changed as a user changes it fires.
    form.reset(vcl::TCustomForm::Create<TfrmMain>(nullptr));
    form->ProgramFolderOverride = program;
    form->FormCreate(form.get());
  }
  // The status rows as "ident|text|type".
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    auto& g = *form->asgStatusMessages;
    for (int r = 1; r < g.RowCount(); ++r)
      if (!g.Cells(3, r).empty())
        rows.push_back(g.Cells(1, r) + "|" + g.Cells(3, r) + "|" + g.Cells(4, r));
    return rows;
  }
  std::string root, program;
  std::unique_ptr<TfrmMain> form;
};
