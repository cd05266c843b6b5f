// The small viewer programs' common step: a scope frame showing the data channels of one MDF
// file through the hub's reader.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "viewer/formats/MDFReader.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"

// Adds the data channels among Signals (of Reader) to Frame, drawn over the whole file, with the
// item grid and the controls brought up to date.
inline void ShowMdfSignals(TdvFrameScope& Frame, TMDFReader& Reader,
                           const std::vector<TmdfCN*>& Signals) {
  auto set = std::make_unique<TScopeMdfSet>(&Reader);
  for (TmdfCN* c : Signals)
    if (c->ChannelType != 1) set->Set().Add(c);
  Frame.AddMdfSignals(std::move(set));
  Frame.ShowTimeRange(true, 0, -1);
  Frame.RefreshItemGrid();
  Frame.UpdateControls();
}

// Opens File in the hub's MDF reader and adds its data channels to Frame, drawn over the whole
// file; false, with a line naming Program, when the file cannot be opened.
inline bool ShowMdfFileInFrame(TdvFrameScope& Frame, const std::string& File, const char* Program) {
  TMDFReader* reader = frmGlobal->MDFReader;
  if (!reader->LoadFile(File)) {
    std::fprintf(stderr, "%s: cannot open %s\n", Program, File.c_str());
    return false;
  }
  reader->SelectAll(true);
  std::vector<TmdfCN*> signals;
  reader->CollectSelectedSignals(signals);
  ShowMdfSignals(Frame, *reader, signals);
  return true;
}
