// CAN signals in the scope: signals chosen in the signal importer or saved in a binary
// signal-definitions file are decoded from the recording's CAN traffic as new items; the
// multiplexer relations of a CAN database mark the recording's signals.
#include <cstring>
#include <fstream>
#include <iterator>

#include "vcl/Dialogs.h"
#include "viewer/formats/CANMessage.h"
#include "viewer/formats/DBCProcess.h"
#include "viewer/recording/CUnitDVCommonDialog.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/recording/CUnitYVDSignalSet.h"
#include "viewer/scope/ScopeImportForms.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/BusyCursor.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// Turns CAN signal definitions into scope items and marks multiplexed signals in the recording.
// Definitions come from an importer built by a registered factory or from a binary file parsed
// into a monitor list; the recording decodes either list into a signal set, which one shared
// method adds to the scope. The multiplexer import adds no items: it matches database signals with
// the recording's own, sets their marks and then relinks them. The imports act on the recording
// selected by FTabRoot and end quietly when there is none.
TScopeImportForms::TImporterFactory& ImporterFactory() {
  static TScopeImportForms::TImporterFactory factory;
  return factory;
}

constexpr const char* kDbcFilter = "DBC Files (*.dbc)|*.dbc";
// Fixed part of an item in bytes; the last field decoded, q4, takes bytes 104 to 107.
constexpr size_t kItemRecordSize = 108;

// Little-endian fields of a byte record.
class TRecordReader {
 public:
  // Keeps only the pointer and checks no bounds, so the caller must supply enough bytes and keep
  // them alive while reading.
  explicit TRecordReader(const uint8_t* Data) : FData(Data) {}
  uint8_t U8(size_t At) const { return FData[At]; }
  uint16_t U16(size_t At) const { return static_cast<uint16_t>(FData[At] | FData[At + 1] << 8); }
  uint32_t U32(size_t At) const {
    // Each byte is widened before its shift, because a byte promoted to int and shifted by 24
    // could reach the sign bit. Bytes 78 56 34 12 (hex) give 0x12345678.
    return static_cast<uint32_t>(FData[At]) | static_cast<uint32_t>(FData[At + 1]) << 8 |
           static_cast<uint32_t>(FData[At + 2]) << 16 | static_cast<uint32_t>(FData[At + 3]) << 24;
  }
  float F32(size_t At) const {
    const uint32_t bits = U32(At);
    float f;
    // Copying the bits avoids reading an integer through a float pointer, which would break the
    // aliasing rules.
    std::memcpy(&f, &bits, 4);
    return f;
  }

 private:
  const uint8_t* FData;
};

// One 108-byte item record into its fields. The record's text slots (length bytes 20, 27, 32
// and 37 with their four-byte places) are filled by the caller: the file carries the name and
// the unit after the record.
void DecodeItemRecord(const uint8_t* Data, Tcore_daq_item_struct& Item) {
  const TRecordReader r(Data);
  Item.item_byte = r.U8(0);
  Item.version = r.U8(1);
  Item.handle = r.U16(2);
  Item.value = r.U32(4);
  Item.value_byte_count = r.U8(8);
  Item.item_byte_2 = r.U8(9);
  Item.byte_offset = r.U8(10);
  // Fields sit at unaligned offsets such as 11, so the record is read byte by byte and not cast to
  // a struct.
  Item.mask = r.U32(11);
  Item.left_shift = r.U16(15);
  Item.right_shift = r.U16(17);
  Item.multiplex = r.U8(19);
  Tdata_item_info_struct& info = Item.info;
  info.info_byte = r.U8(25);
  info.version = r.U8(26);
  // Decoding resumes at 42 because the last text slot starts at 37 and takes one length byte plus
  // four more.
  info.p1 = r.F32(42);
  info.p2 = r.F32(46);
  info.p3 = r.F32(50);
  info.p4 = r.F32(54);
  info.value_1 = r.U32(58);
  info.value_2 = r.U32(62);
  info.pre_type_byte = r.U8(66);
  info.data_type = r.U8(67);
  info.item_type = r.U8(68);
  info.start_bit = r.U8(69);
  info.bit_length = r.U8(70);
  info.byte_order = r.U8(71);
  info.info_word = r.U16(72);
  info.info_byte_2 = r.U8(74);
  info.extra_tag = r.U8(75);
  info.extra_version = r.U8(76);
  for (size_t i = 0; i < 3; ++i) info.extra_bytes[i] = r.U8(77 + i);
  info.extra_word = r.U16(80);
  info.extra_byte = r.U8(82);
  info.selector = r.U8(83);
  info.selector_byte_1 = r.U8(84);
  info.selector_version = r.U8(85);
  info.selector_byte_2 = r.U8(86);
  info.selector_byte_3 = r.U8(87);
  info.selector_byte_4 = r.U8(88);
  info.lookup_table_number = r.U8(89);
  info.second_stage_tag = r.U8(90);
  info.second_stage_byte = r.U8(91);
  info.q1 = r.F32(92);
  info.q2 = r.F32(96);
  info.q3 = r.F32(100);
  info.q4 = r.F32(104);
}

}  // namespace

// ---------------------------------------------------------------- importer seam

void TScopeImportForms::RegisterSignalImporter(TImporterFactory Factory) {
  ImporterFactory() = std::move(Factory);
}

std::unique_ptr<IScopeSignalImporter> TScopeImportForms::NewSignalImporter(TComponent* Owner) {
  // Without a registered factory the result is null, and the import action then does nothing.
  return ImporterFactory() ? ImporterFactory()(Owner) : nullptr;
}

// ---------------------------------------------------------------- signal-definitions files

bool ReadSignalDefinitions(const std::string& Bytes, Tmonitor_remote_list_struct& List) {
  // The result is cleared first and filled only after a complete parse, so a truncated file leaves
  // an empty list, never a partial one.
  List = Tmonitor_remote_list_struct{};
  const auto* data = reinterpret_cast<const uint8_t*>(Bytes.data());
  const size_t size = Bytes.size();
  size_t at = 0;
  const auto take = [&](size_t Count) -> const uint8_t* {
    // Since at never exceeds size, the subtraction cannot wrap, whereas adding Count to at could.
    // A count of zero succeeds even at the end of the data, so empty names and units are accepted.
    if (Count > size - at) return nullptr;
    const uint8_t* p = data + at;
    at += Count;
    return p;
  };
  const uint8_t* count = take(1);
  if (!count) return false;
  Tmonitor_remote_list_struct list;
  // The leading byte limits a file to 255 messages; zero gives a valid empty list. One message
  // with one item, a five-byte name and a three-byte unit takes 1 + 8 + 108 + 5 + 3 = 125 bytes.
  // Bytes after the last message are ignored.
  for (unsigned m = 0; m < count[0]; ++m) {
    const uint8_t* head = take(8);
    if (!head) return false;
    const TRecordReader h(head);
    Tcore_monitor_struct& entry = list.messages.emplace_back();
    entry.id_byte = h.U8(0);
    entry.common_word = h.U16(1);
    entry.can_id = h.U32(3);
    const uint8_t items = h.U8(7);
    entry.items.reserve(items);
    for (unsigned i = 0; i < items; ++i) {
      const uint8_t* record = take(kItemRecordSize);
      if (!record) return false;
      Tcore_daq_item_struct& item = entry.items.emplace_back();
      DecodeItemRecord(record, item);
      // The name's length is byte 27 of the record just read and the unit's is byte 32. Both texts
      // follow the record in this order, so they must be taken in the same order to keep the
      // position right.
      const uint8_t* name = take(record[27]);
      if (!name) return false;
      item.info.name.assign(reinterpret_cast<const char*>(name), record[27]);
      const uint8_t* unit = take(record[32]);
      if (!unit) return false;
      item.info.unit.assign(reinterpret_cast<const char*>(unit), record[32]);
    }
  }
  List = std::move(list);
  return true;
}

// ---------------------------------------------------------------- controls

void TdvFrameScope::BuildImportControls() {
  Action("actImportSignals")->OnExecute = [this](TObject*) { actImportSignalsDBCExecute(); };
  Action("actImportMux")->OnExecute = [this](TObject*) { actImportMUXExecute(); };
  popupSignalDefinitions = new TPopupMenu(this);
  popupSignalDefinitions->SetName("popupSignalDefinitions");
  auto* load = new TMenuItem(this);
  load->SetName("dbcTemplateLoad");
  load->SetCaption("Load template");
  load->OnClick = [this](TObject*) { dbcTemplateLoadClick(); };
  popupSignalDefinitions->Items()->Add(load);
  auto* line = new TMenuItem(this);
  line->SetCaption("-");
  popupSignalDefinitions->Items()->Add(line);
  for (int i = 1; i <= 10; ++i) {
    auto* item = new TMenuItem(this);
    item->SetName("dbcTemplate" + std::to_string(i));
    item->SetCaption("DBC Template " + std::to_string(i));
    // The ten entries start hidden and without a hint; a click does nothing until the hint holds a
    // file name.
    item->Visible = false;
    item->OnClick = [this, item](TObject*) { dbcTemplate1Click(item); };
    popupSignalDefinitions->Items()->Add(item);
  }
  if (auto* b = dynamic_cast<TControl*>(FindComponent("toolbtnImportSignals")))
    b->SetPopupMenu(popupSignalDefinitions);
  // Must follow the loop above, since the filling works on the entries already in the menu.
  FillDefinitionsMenu();
}

void TdvFrameScope::FillDefinitionsMenu() {
  if (frmGlobal) frmGlobal->FillSignalDefinitionsMRUMenu(popupSignalDefinitions->Items());
}

void TdvFrameScope::dbcTemplateLoadClick() {
  std::string file;
  if (!frmGlobal || !frmGlobal->ExecuteTemplateDialog(3, "", file, false)) return;
  FillDefinitionsMenu();
  ImportSignalDefinitions(file);
}

void TdvFrameScope::dbcTemplate1Click(TMenuItem* Item) {
  if (!Item || Item->Hint.empty()) return;
  // The path is copied because the menu is refilled before the import uses it, and Item is one of
  // that menu's entries.
  const std::string file = Item->Hint;
  if (frmGlobal) frmGlobal->AddSignalDefinitionsFileToMRU(file);
  FillDefinitionsMenu();
  ImportSignalDefinitions(file);
}

// ---------------------------------------------------------------- imports

void TdvFrameScope::AddImportedSignals(std::unique_ptr<TyvdSignalSet> Set) {
  // Both import paths pass null on when no signal set could be made, so this message covers them
  // together.
  if (!Set || !frmGlobal) {
    ProgramMessageDlg("Signals cannot be assigned!", mtError, {mbOK}, 0, -1, -1, "");
    return;
  }
  // The scope set takes ownership of the signals. The items must be added before the calls below,
  // which bring the grid, controls and chart up to date with them.
  AddYvdSignals(std::make_unique<TScopeYvdSet>(frmGlobal->YVDReader, std::move(Set)));
  RefreshItemGrid();
  UpdateControls();
  HookChartEvents();
  // Passes the current setting back unchanged; the call is made for its effect now that items have
  // been added.
  SetSeparate(Separate());
  UpdateActiveSeries();
}

void TdvFrameScope::actImportSignalsDBCExecute() {
  TyvdRoot* root = FYvd ? FYvd->Recording(FTabRoot) : nullptr;
  if (!root) return;
  std::unique_ptr<IScopeSignalImporter> importer = TScopeImportForms::NewSignalImporter(this);
  // A cancelled importer ends here without a message, while a confirmed one without a list reaches
  // the error dialog.
  if (!importer || !importer->Execute(root)) return;
  TBusyCursor busy;
  // The list is borrowed from the importer, which stays alive until the method returns.
  const Tmonitor_remote_list_struct* list = importer->MonitorList();
  AddImportedSignals(list ? root->ImportMonitorSignals(*list) : nullptr);
}

void TdvFrameScope::ImportSignalDefinitions(const std::string& FileName) {
  TyvdRoot* root = FYvd ? FYvd->Recording(FTabRoot) : nullptr;
  if (!root) return;
  TBusyCursor busy;
  std::ifstream in(FileName, std::ios::binary);
  if (!in) return;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  Tmonitor_remote_list_struct list;
  // A file that cannot be opened or is cut short leaves the scope as it was.
  if (!ReadSignalDefinitions(bytes, list)) return;
  AddImportedSignals(root->ImportMonitorSignals(list));
}

void TdvFrameScope::actImportMUXExecute() {
  TyvdRoot* root = FYvd ? FYvd->Recording(FTabRoot) : nullptr;
  if (!root) return;
  TOpenDialog dialog(this);
  dialog.Title = "Load DBC file";
  dialog.Filter = kDbcFilter;
  dialog.DefaultExt = kDbcFilter;
  dialog.Options.Include(ofNoChangeDir);
  if (!ExecuteCommonDialog(dialog) || dialog.FileName.empty()) return;
  TDBCProcess dbc(this);
  if (!dbc.LoadFile(dialog.FileName, -1)) return;
  const TDBCProject* project = dbc.GetCurrentProject();
  if (!project) return;
  bool marked = false;
  for (int m = 0; m < project->GetMessageCount(); ++m) {
    const TCANMessage* message = project->GetMessage(m);
    for (int s = 0; s < message->GetSignalCount(); ++s) {
      const TCANSignal* signal = message->GetSignal(s);
      uint8_t mark;
      if (signal->MultiplexKind == smkSwitch) {
        mark = 1;
      } else if (signal->MultiplexKind == smkMultiplexed) {
        // The multiplexer value has seven bits beside the multiplexed flag: a larger value
        // would read as another value or as a multiplexor.
        if (signal->MultiplexValue < 0 || signal->MultiplexValue > 127) continue;
        // The top bit flags a multiplexed signal and the low seven hold its value: value 5 gives
        // 0x85 and value 0 gives 0x80, which stays distinct from the switch mark 1.
        mark = static_cast<uint8_t>(0x80 | signal->MultiplexValue);
      } else {
        continue;
      }
      // There is no break, so every signal of the recording that matches gets the mark.
      for (const auto& own : root->Signals) {
        if (own->GetItemType() != 4 || own->Name != signal->Name) continue;
        const uint32_t id = root->GetCanIdOfHandle(own->GetHandle());
        // A zero id is never matched, and only the low 16 bits of both ids are compared; higher
        // bits play no part.
        if (id == 0 || (id & 0xFFFF) != (static_cast<uint32_t>(message->ID) & 0xFFFF)) continue;
        own->SetMultiplexor(mark);
        marked = true;
      }
    }
  }
  if (!marked) return;
  // Linking waits until all marks are set, because a switch and its dependent signals may turn up
  // in any order.
  root->LinkMultiplexedSignals();
  root->BuildSignalTabInfo();
  // A valid current tab supplies its own stored time range; otherwise the range now on the bottom
  // axis is shown again.
  if (FCurrentTab >= 0 && FCurrentTab < static_cast<int>(FTabWindows.size())) {
    const TTabWindow& w = FTabWindows[static_cast<size_t>(FCurrentTab)];
    ShowTimeRange(false, w.ScopeStartTime, w.ScopeEndTime);
  } else {
    ShowTimeRange(false, scope->BottomAxis().Minimum(), scope->BottomAxis().Maximum());
  }
}
