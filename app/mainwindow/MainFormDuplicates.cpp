// The duplicate CAN ID check of a multi-node bus: every channel group's ID of every node is
// collected into the node records, duplicates are reported with a free ID proposed (and the
// report opened), or, with "Auto assign ID", written into the modules one node at a time.
#include <algorithm>
#include <cstdio>

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormMaintenance.h"
#include "sim/ProductCodes.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"
#include "win/shell.h"

using namespace productcodes;

namespace {

// Passed to PrepareCommandRecord ahead of every command sent here. IsReservedId refuses the same
// value, so no proposed ID can land on it.
constexpr int32_t kIdRequestId = 0x7E5;

// One CAN ID slot of a node record: its byte position, the base module's group inquiry (0:
// none), the other products' channel number (-1: none) and the ID combo by product type.
struct IdSlot {
  // Also the slot's key: SetNodeSlot, GetNodeDword, IdReplies and the Slot of an assignment all
  // use it. A slot holds a four-byte ID, so offsets lie 4 apart and a new slot must not overlap
  // its neighbours.
  uint8_t offset;
  // The reply repeats this code in byte 0, and the matching write code is one lower (161 is
  // written with 160, see WriteAssignedId).
  uint8_t inquiry;
  // The board slots keep -1 although they have a combo, which keeps them out of the 177 requests;
  // CollectBoardIds reads them.
  int channel;
  // Product types with an ID combo for the slot and the combo's name for each.
  std::vector<std::pair<std::vector<uint8_t>, const char*>> combos;
};

// Types 8 to 11 are left out: 8 gets its combos from the output loop in Slots, 9 to 11 from the TC
// entries.
const std::vector<uint8_t> kAllButOutputAndThermo = {2, 3, 4, 5, 6, 7, 12, 13, 14};

// Built on the first call and shared from then on. The order matters to the callers: of several
// slots with the same ID, the ones met first are given new IDs and the last one keeps it.
const std::vector<IdSlot>& Slots() {
  static const std::vector<IdSlot> slots = [] {
    std::vector<IdSlot> s = {
        {5, 161, 0, {{{3, 12}, "ecbADC_ID03"}, {{7}, "ecbColwen48ADC_ID03"}}},
        {9, 163, 4, {{{3, 12}, "ecbADC_ID47"}}},
        {13,
         165,
         8,
         {{{3}, "ecbTC_ID03"}, {{7}, "ecbColwen48TC_ID03"}, {{9, 10, 11}, "ecbOstrelxxTC_ID03"}}},
        {17,
         167,
         12,
         {{{3}, "ecbTC_ID47"}, {{7}, "ecbColwen48TC_ID47"}, {{9, 10, 11}, "ecbOstrelxxTC_ID47"}}},
        {21, 169, 78, {{kAllButOutputAndThermo, "ecbDigit_ID_In"}}},
        {25, 193, 82, {{kAllButOutputAndThermo, "ecbDigit_ID_Out"}}},
        {29, 171, 16, {{kAllButOutputAndThermo, "ecbCAN_ID_IN1"}}},
        {33, 173, 17, {{kAllButOutputAndThermo, "ecbCAN_ID_IN2"}}},
        {37, 175, 18, {{kAllButOutputAndThermo, "ecbCAN_ID_IN3"}}},
        {41, 0, 72, {{{7}, "ecbAccelerometer_ID"}}},
        {45, 0, 40, {{{10, 11}, "ecbOstrelxxTC_ID811"}}},
        {49, 0, 44, {{{10, 11}, "ecbOstrelxxTC_ID1215"}}},
        {53, 0, 48, {{{11}, "ecbOstrelxxTC_ID1619"}}},
        {57, 0, 52, {{{11}, "ecbOstrelxxTC_ID2023"}}},
        {61, 0, 56, {{{11}, "ecbOstrelxxTC_ID2427"}}},
        {65, 0, 60, {{{11}, "ecbOstrelxxTC_ID2831"}}},
    };
    static const char* const kOutputs[8] = {"ecbSVCAN_ID0", "ecbSVCAN_ID1", "ecbSVCAN_ID2",
                                            "ecbSVCAN_ID3", "ecbSVCAN_ID4", "ecbSVCAN_ID5",
                                            "ecbSVCAN_ID6", "ecbSVCAN_ID7"};
    // Output n sits at 93 + 4n and is channel 32 + n: n = 3 gives offset 105 and channel 35.
    // CheckDuplicateIds reverses the offset formula for its "Channel" caption, so both must change
    // together.
    for (int n = 0; n < 8; ++n)
      s.push_back({static_cast<uint8_t>(93 + 4 * n), 0, 32 + n, {{{8}, kOutputs[n]}}});
    // The additional boards of the base module (read by board code, after the others).
    s.push_back({69, 0, -1, {{{3}, "ecbRTD_ID03"}}});
    s.push_back({73, 0, -1, {{{3}, "ecbIEPE_ID03"}}});
    static const char* const kIepe[4] = {"ecbIEPE_ID0", "ecbIEPE_ID1", "ecbIEPE_ID2",
                                         "ecbIEPE_ID3"};
    // Offsets 77, 81, 85 and 89, which CollectBoardIds pairs with selectors 6 to 9.
    for (int i = 0; i < 4; ++i)
      s.push_back({static_cast<uint8_t>(77 + 4 * i), 0, -1, {{{3}, kIepe[i]}}});
    // The board slots were appended after the outputs but have lower offsets; sorting puts them
    // back in record order, so 89 comes before 93.
    std::sort(s.begin(), s.end(),
              [](const IdSlot& a, const IdSlot& b) { return a.offset < b.offset; });
    return s;
  }();
  return slots;
}

// Gives the first entry that lists the type, or null when the product has no combo for the slot.
// Slot 5 gives "ecbADC_ID03" for type 3, "ecbColwen48ADC_ID03" for type 7 and null for type 8.
const char* ComboOf(const IdSlot& s, uint8_t type) {
  for (const auto& [types, name] : s.combos)
    if (std::find(types.begin(), types.end(), type) != types.end()) return name;
  return nullptr;
}

// The channel number a product type sends with 177/176 for a slot (-1: none).
int ChannelOf(const IdSlot& s, uint8_t type) {
  // This product is addressed by the inquiry code instead of the channel number: slot 5 sends 161,
  // not 0. It applies to offsets 5, 9 and 21 to 37; 13 and 17 fall through to the combo rule and
  // end as -1 unless the type is listed there.
  if (type == kTypeAnalog8 && s.inquiry != 0 && s.offset <= 37 && s.offset != 13 && s.offset != 17)
    return s.inquiry;
  return ComboOf(s, type) ? s.channel : -1;
}

// IDs a channel group may not take: the node-ID report and the command identifiers.
bool IsReservedId(uint32_t Id) { return Id == 0x81 || Id == 0x7E4 || Id == 0x7E5; }

// The next candidate after Id: reserved IDs skipped, above the standard range back to 1; the
// report's own wrap of 1024 to 1 where asked.
uint32_t NextCandidate(uint32_t Id, bool ReportWrap) {
  // Starts one above Id, so Id itself is not the first candidate. 0x80 gives 0x82, 0x7E3 gives
  // 0x7E6 and 0x7FF gives 1. 1023 gives 1 with ReportWrap and 1024 without it; a start already
  // above 1024 runs on to 0x7FF even with ReportWrap.
  uint32_t c = Id + 1;
  for (;;) {
    if (ReportWrap && c == 1024) c = 1;
    if (c > 0x7FF) c = 1;
    if (!IsReservedId(c)) return c;
    ++c;
  }
}

std::string IdHexText(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

// Padded to eight digits for serial numbers, where IdHexText prints no leading zeros: 0x1A becomes
// "0000001A" here and "1A" there.
std::string IdHex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// Only pads; a text already longer than n is returned whole, so a long caption pushes its report
// line to the right.
std::string PadRightTo(std::string s, size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

}  // namespace

// Returns Value unchanged when no other slot holds it and it is not reserved, which is how
// CheckDuplicateIds recognises an ID without conflict. Otherwise it steps upwards: 0x100 held
// twice with 0x101 unused gives 0x101. The comparison runs against NodeSlots as it stands,
// including proposals already stored there.
uint32_t TfrmMain::FreeCanId(uint32_t Value, int32_t Node, uint8_t Offset) const {
  auto taken = [&](uint32_t id) {
    for (size_t n = 0; n < NodeList.size(); ++n)
      for (const IdSlot& s : Slots()) {
        // The slot being checked holds Value itself; without this skip every ID would count as its
        // own duplicate.
        if (NodeList[n].NodeId == Node && s.offset == Offset) continue;
        if (GetNodeDword(NodeList[n].NodeId, s.offset) == id) return true;
      }
    return false;
  };
  uint32_t c = Value;
  // The guard ends the search after 0x800 steps, more than there are standard IDs, so a fully used
  // range cannot loop forever.
  for (int guard = 0; guard < 0x800 && (taken(c) || IsReservedId(c)); ++guard)
    c = NextCandidate(c, true);
  return c;
}

// Fills NodeSlots and keeps each raw reply in IdReplies. Base modules are asked by inquiry code,
// other products by channel with 177, and the boards last. A node that does not answer leaves its
// slot as it was, which is 0 after the reset in CheckDuplicateIds and is skipped there as empty.
void TfrmMain::CollectNodeIds() {
  const bool anyBase = std::any_of(NodeList.begin(), NodeList.end(),
                                   [](const TNodeInfo& n) { return n.ProductType == kTypeBase; });
  const bool baseWithoutBoard = std::any_of(NodeList.begin(), NodeList.end(), [](auto& n) {
    return n.ProductType == kTypeBase && n.Board == 0;
  });
  for (const IdSlot& s : Slots()) {
    // Slots 5 and 9 are asked only when at least one base module has no additional board; the
    // other inquiry slots need just a base module on the bus.
    if (anyBase && s.inquiry != 0 && !((s.offset == 5 || s.offset == 9) && !baseWithoutBoard)) {
      // 193 is asked node by node because its byte 7 is data that goes back with the write,
      // whereas the replies to the common query below are matched to their node by byte 7.
      if (s.inquiry == 193) {
        for (const TNodeInfo& n : NodeList) {
          if (n.ProductType != kTypeBase) continue;
          PrepareCommandRecord(kIdRequestId);
          if (!SendCommand500ms(193, n.NodeId)) continue;
          TReplyFrame r = Exchange.ReplyBytes;
          if (r[0] != 193) continue;
          // The ID arrives low byte first in bytes 1 to 4: 23 01 00 00 (hex) is 0x123. The last
          // byte is widened to unsigned before the shift, as a set top bit would not fit a signed
          // int.
          SetNodeSlot(n.NodeId, s.offset, r[1] | r[2] << 8 | r[3] << 16 | uint32_t{r[4]} << 24);
          IdReplies[{n.NodeId, s.offset}] = r;
        }
      } else {
        PrepareCommandRecord(kIdRequestId);
        ReceivedReplies.clear();
        if (QueryAllNodes(s.inquiry)) {
          for (const TReplyFrame& r : AllNodeReplies) {
            if (r[0] != s.inquiry) continue;
            for (const TNodeInfo& n : NodeList)
              if (n.NodeId == r[7] && n.ProductType == kTypeBase) {
                SetNodeSlot(n.NodeId, s.offset,
                            r[1] | r[2] << 8 | r[3] << 16 | uint32_t{r[4]} << 24);
                // The whole frame is kept because WriteAssignedId sends the bytes around the ID
                // back as they were reported.
                IdReplies[{n.NodeId, s.offset}] = r;
              }
          }
        }
      }
    }
    for (const TNodeInfo& n : NodeList) {
      if (n.ProductType == kTypeBase) continue;
      const int channel = ChannelOf(s, n.ProductType);
      if (channel < 0) continue;
      PrepareCommandRecord(kIdRequestId);
      if (!SendCommand500ms(177, n.NodeId, static_cast<uint8_t>(channel))) continue;
      const TReplyFrame r = Exchange.ReplyBytes;
      // A 177 reply counts only with 0 in byte 1. Its ID starts at byte 3, two later than in the
      // other replies, since byte 2 is what goes back as the channel in 176.
      if (r[0] != 177 || r[1] != 0) continue;
      SetNodeSlot(n.NodeId, s.offset, r[3] | r[4] << 8 | r[5] << 16 | uint32_t{r[6]} << 24);
      IdReplies[{n.NodeId, s.offset}] = r;
    }
  }
  CollectBoardIds();
}

bool TfrmMain::CollectBoardIds() {
  // The boards answer 181 node by node: RTD with selector 0, IEPE with one ID 5, IEPE with an
  // ID per channel 6 to 9.
  if (std::none_of(NodeList.begin(), NodeList.end(),
                   [](const TNodeInfo& n) { return n.ProductType == kTypeBase; }))
    return false;
  // Not reached without a base module; CheckDuplicateIds then makes this call itself.
  SwitchAllToOperation();
  for (const TNodeInfo& n : NodeList) {
    if (n.ProductType != kTypeBase) continue;
    std::vector<std::pair<uint8_t, uint8_t>> reads;  // selector, slot
    // Any other board value, 0 included, leaves the list empty and the node is not asked.
    if (n.Board == 1)
      reads = {{0, 69}};
    else if (n.Board == 2)
      reads = {{5, 73}};
    else if (n.Board == 3)
      reads = {{6, 77}, {7, 81}, {8, 85}, {9, 89}};
    for (auto [selector, slot] : reads) {
      PrepareCommandRecord(kIdRequestId);
      if (!SendCommand500ms(181, n.NodeId, selector)) continue;
      const TReplyFrame r = Exchange.ReplyBytes;
      if (r[0] != 181) continue;
      SetNodeSlot(n.NodeId, slot, r[1] | r[2] << 8 | r[3] << 16 | uint32_t{r[4]} << 24);
      TReplyFrame kept = r;
      kept[7] = selector;  // the board's group selector goes back with the write
      IdReplies[{n.NodeId, slot}] = kept;
    }
  }
  return true;
}

// Reads all IDs into a fresh NodeSlots, then either builds the assignment list (AutoAssigning) or
// writes the report. The report resolves conflicts in NodeSlots as a working copy and puts the
// former records back at the end. In the assignment path the result is true whether or not a
// duplicate exists, so callers there must look at Assignments.
bool TfrmMain::CheckDuplicateIds() {
  if (!MultiNode || NodeList.empty()) return false;
  CheckingIds = true;
  // Clears CheckingIds on every way out, including the early return for automatic assignment.
  struct End {
    bool& flag;
    ~End() { flag = false; }
  } end{CheckingIds};
  lbDummy->Items().Clear();
  const int remembered = ecbNodeID->ItemIndex();
  const std::vector<TNodeIdSlots> kept = NodeSlots;
  // One zeroed record per node; 0 stands for "no ID" in all later steps.
  NodeSlots.assign(NodeList.size(), TNodeIdSlots{});
  IdReplies.clear();
  IdCheckTime = vcl::Now();
  AddStatusText("Checking for duplicated IDs ...", kStatusInfo);
  PrepareCommandRecord(kIdRequestId);
  SendCommandNoReply(4, 92);
  CollectNodeIds();
  const bool boardsRead = std::any_of(NodeList.begin(), NodeList.end(), [](const TNodeInfo& n) {
    return n.ProductType == kTypeBase;
  });
  // While committing, the current node's IDs are those the page shows.
  if (CommitChecking) {
    const int32_t node = GetNodeId();
    for (const IdSlot& s : Slots()) {
      // These texts replace what the module reported, so an ID typed but not yet written takes
      // part in the check. Slots whose combo is hidden or on another page keep the reported ID.
      const char* name = ComboOf(s, ProductType);
      auto* combo = name ? Find<vcl::TComboBox>(name) : nullptr;
      if (!combo || !combo->Visible() || (combo->Parent() && !combo->Parent()->Visible())) continue;
      // Only the IDs of the page being committed are shown ones.
      vcl::TWinControl* page = combo->Parent();
      while (page && !dynamic_cast<vcl::TTabSheet*>(page)) page = page->Parent();
      if (!apcMain || page != apcMain->ActivePage()) continue;
      eComboIDExit(combo);
      // Base 16 accepts the "0x" prefix; text that is no number gives 0 and the slot counts as
      // empty.
      SetNodeSlot(node, s.offset,
                  static_cast<uint32_t>(std::strtoul(combo->Text().c_str(), nullptr, 16)));
    }
  }
  if (!boardsRead) SwitchAllToOperation();
  PacingCount = 0;
  if (AutoAssigning) {
    BuildAssignmentList();
    ApplyReplies = true;
    return true;
  }
  bool found = false;
  // GetNodeId follows the combo's selection, so the walk moves the selection through all items;
  // the remembered one is set again after the loop.
  for (int item = 0; item < ecbNodeID->Items().Count(); ++item) {
    ecbNodeID->SetItemIndex(item);
    const int32_t node = GetNodeId();
    const TNodeInfo* info = nullptr;
    for (const TNodeInfo& n : NodeList)
      if (n.NodeId == node) info = &n;
    if (!info) continue;
    bool nodeHeader = false;
    for (const IdSlot& s : Slots()) {
      const uint32_t value = GetNodeDword(node, s.offset);
      if (value == 0) continue;
      // With 0x100 in three slots and nothing above it used, the first is offered 0x101, the
      // second 0x102, and the third keeps 0x100 because by then nobody else holds it.
      const uint32_t free = FreeCanId(value, node, s.offset);
      if (free == value) continue;
      const char* comboName = ComboOf(s, info->ProductType);
      if (comboName) {
        vcl::TStrings& lines = lbDummy->Items();
        if (!found) {
          lines.Clear();
          lines.Add("\t\t\tDuplicate ID report");
          lines.Add("");
          lines.Add("Date / Time : " + vcl::FormatDateTime("dd-mm-yyyy", IdCheckTime) + " / " +
                    vcl::FormatDateTime("hh:nn:ss", IdCheckTime));
          lines.Add("Units count : " + std::to_string(NodeList.size()));
          for (const TNodeInfo& n : NodeList)
            lines.Add(PadRightTo("S.N. " + std::to_string(n.NodeId), 12) + ": 0x" +
                      IdHex8(n.Serial) + "  " + GetProductTypeName(n.ProductType, true));
          lines.Add("");
        }
        if (!nodeHeader) {
          lines.Add("");
          lines.Add("S.N.        : 0x" + IdHex8(info->Serial));
          nodeHeader = true;
        }
        std::string caption;
        // Output slots are numbered from their offset: 101 gives (101 - 93) / 4 = channel 2. Other
        // slots take the caption of the box around their combo.
        if (s.offset >= 93) {
          caption = "Channel " + std::to_string((s.offset - 93) / 4);
        } else if (auto* combo = Find<vcl::TControl>(comboName); combo && combo->Parent()) {
          caption = vcl::Trim(combo->Parent()->Caption());
        } else {
          caption = comboName;
        }
        const bool changed = CommitChecking && Find<vcl::TCheckBox>("ecbAutoSiignIDs") &&
                             Find<vcl::TCheckBox>("ecbAutoSiignIDs")->Checked();
        lines.Add(PadRightTo("'" + caption + "'", 25) + " CAN ID 0x" + IdHexText(value) +
                  (changed ? " was changed to 0x" : " can be changed to 0x") + IdHexText(free));
        found = true;
      }
      // Stored even when the slot has no combo and so no report line. Later slots are compared
      // with the new value, which keeps two proposals from being equal.
      SetNodeSlot(node, s.offset, free);
    }
  }
  if (found) {
    const std::string file =
        Folders.LogFolder + "Duplicate_ID_" + vcl::FormatDateTime("dd-mm-yy", vcl::Now()) + ".txt";
    lbDummy->Items().SaveToFile(file);
    win::ShellExecute(nullptr, "open", file.c_str(), nullptr, nullptr, 1);
    AddStatusText("Duplicated IDs found!", kStatusError);
  } else {
    AddStatusText("No duplicated IDs found.", kStatusInfo);
  }
  ecbNodeID->SetItemIndex(remembered);
  // The proposals existed only for the report; the records from before the check return.
  NodeSlots = kept;
  ApplyReplies = true;
  return found;
}

// Lists every slot of every node, empty ones too, node by node. NewId stays 0 for an entry that
// keeps its ID, and AutoAssignIds skips those.
void TfrmMain::BuildAssignmentList() {
  Assignments.clear();
  for (const TNodeInfo& n : NodeList)
    for (const IdSlot& s : Slots())
      Assignments.push_back({n.NodeId, 0, GetNodeDword(n.NodeId, s.offset), s.offset});
  auto used = [this](uint32_t id, size_t self) {
    for (size_t j = 0; j < Assignments.size(); ++j) {
      // Both old and newly given IDs block a candidate, so an ID being vacated is not handed out
      // again in the same run.
      if (j == self || Assignments[j].OldId == 0) continue;
      if (Assignments[j].OldId == id || Assignments[j].NewId == id) return true;
    }
    return false;
  };
  for (size_t i = 0; i < Assignments.size(); ++i) {
    TAutoAssignId& e = Assignments[i];
    if (e.OldId == 0) continue;
    // Only entries further down are searched, so the last holder keeps the ID: 0x100 in entries 0,
    // 2 and 5 changes 0 and 2 and leaves 5.
    bool later = false;
    for (size_t j = i + 1; j < Assignments.size() && !later; ++j)
      later = Assignments[j].OldId == e.OldId;
    if (!later) continue;
    uint32_t c = NextCandidate(e.OldId, false);
    for (int guard = 0; guard < 0x800 && used(c, i); ++guard) c = NextCandidate(c, false);
    e.NewId = c;
  }
}

// Returns false without sending when no reply was kept for the slot. Except for 176, the writes
// carry no node number, so the caller must have selected the module first.
bool TfrmMain::WriteAssignedId(const TAutoAssignId& Entry) {
  // Only the ID changes; every other byte is what that node reported.
  const auto reply = IdReplies.find({Entry.Node, Entry.Slot});
  if (reply == IdReplies.end()) return false;
  TReplyFrame r = reply->second;
  PrepareCommandRecord(kIdRequestId);
  if (r[0] == 177) {
    return SendCommandChecked(176, Entry.Node, r[2], static_cast<uint8_t>(Entry.NewId),
                              static_cast<uint8_t>(Entry.NewId >> 8),
                              static_cast<uint8_t>(Entry.NewId >> 16),
                              static_cast<uint8_t>(Entry.NewId >> 24), r[7]);
  }
  // The write code is the inquiry less one: 161 gives 160, 181 gives 180.
  const uint8_t code = static_cast<uint8_t>(r[0] - 1);
  // Byte 7 is returned only for 192 and 180, where it is data (for 180 the selector put in by
  // CollectBoardIds). In the other replies it held the node number, so 0 is sent.
  const uint8_t b7 = code == 192 || code == 180 ? r[7] : 0;
  return SendCommandChecked(code, static_cast<uint8_t>(Entry.NewId),
                            static_cast<uint8_t>(Entry.NewId >> 8),
                            static_cast<uint8_t>(Entry.NewId >> 16),
                            static_cast<uint8_t>(Entry.NewId >> 24), r[5], r[6], b7);
}

// Does two things: returns the caption of the slot's box for the log, and puts the new ID into the
// combo. An empty text means the product has no combo for the slot.
std::string TfrmMain::ShowAssignedId(const TAutoAssignId& Entry) {
  uint8_t type = 0;
  for (const TNodeInfo& n : NodeList)
    if (n.NodeId == Entry.Node) type = n.ProductType;
  const auto slot = std::find_if(Slots().begin(), Slots().end(),
                                 [&](const IdSlot& s) { return s.offset == Entry.Slot; });
  const char* name = slot != Slots().end() ? ComboOf(*slot, type) : nullptr;
  auto* combo = name ? Find<vcl::TComboBox>(name) : nullptr;
  if (!combo) return "";
  // The page shows the current node: another node's new ID does not belong in its combo.
  if (Entry.Node == GetNodeId()) {
    char shown[16];
    // At least two digits: 5 is shown as 0x05, 0x123 as 0x123.
    std::snprintf(shown, sizeof shown, "0x%02X", Entry.NewId);
    combo->SetText(shown);
  }
  return combo->Parent() ? vcl::TrimLeft(combo->Parent()->Caption()) : "";
}

// Returns false only when multi-node mode is off or the box is not ticked; true means the run took
// place, even with nothing to change. The status log is switched on for the run and then set back.
bool TfrmMain::AutoAssignIds() {
  auto* tick = Find<vcl::TCheckBox>("ecbAutoSiignIDs");
  if (!MultiNode || !tick || !tick->Checked()) return false;
  const bool log = StatusLogEnabled;
  SetStatusLogEnabled(true);
  AutoAssigning = true;
  // CheckDuplicateIds returns early on an empty node list, so entries of a former run must be gone
  // beforehand.
  Assignments.clear();
  CheckDuplicateIds();
  lbDummy->Items().Clear();
  bool written = false;
  int32_t selected = -1;
  // Does nothing while no node is selected, which covers the first entry of the loop.
  auto finishNode = [&] {
    if (selected < 0) return;
    PrepareCommandRecord(kIdRequestId);
    SendCommandChecked(23);
    SwitchAllToOperation();
    selected = -1;
  };
  for (const TAutoAssignId& e : Assignments) {
    if (e.OldId == 0 || e.NewId == 0) continue;
    if (!written) AddStatusText("Duplicated IDs found!", kStatusInfo);
    written = true;
    if (selected != e.Node) {
      // The node before is stored and back in operation before the next one is selected, so
      // that the group writes (which carry no node) reach this node alone.
      finishNode();
      for (const TNodeInfo& n : NodeList)
        if (n.NodeId == e.Node) {
          PrepareCommandRecord(kIdRequestId);
          // The module is selected by its serial number, low byte first: 0x12345678 goes out as 78
          // 56 34 12.
          SendCommandNoReply(
              67, static_cast<uint8_t>(n.Serial), static_cast<uint8_t>(n.Serial >> 8),
              static_cast<uint8_t>(n.Serial >> 16), static_cast<uint8_t>(n.Serial >> 24));
          AssignSerialText = IdHex8(n.Serial);
        }
      selected = e.Node;
      AssignNode = e.Node;
    }
    WriteAssignedId(e);
    lbDummy->Items().Add("S.N. " + AssignSerialText + " " + ShowAssignedId(e));
    lbDummy->Items().Add("  CAN ID 0x" + IdHexText(e.OldId) + " was changed to 0x" +
                         IdHexText(e.NewId));
  }
  // The loop closes a node only when the next one begins, so the last one is closed here.
  finishNode();
  if (written) {
    win::Sleep(500);
    if (!echbLoadData->Checked()) {
      // The page shows the current node's new IDs.
      win::Sleep(500);
      const int32_t current = GetNodeId();
      for (const TAutoAssignId& e : Assignments) {
        if (e.NewId == 0 || e.Node != current) continue;
        const auto reply = IdReplies.find({e.Node, e.Slot});
        if (reply == IdReplies.end()) continue;
        const TReplyFrame& r = reply->second;
        // Reads each changed group again the way it was first read: by channel for 177, otherwise
        // by inquiry code. Board slots (181) are not asked again here.
        if (r[0] == 177)
          InquireChannelId(r[2]);
        else if (r[0] != 181)
          InquireChannelConfig(r[0]);
      }
    }
    // The list holds pairs, unit and group on even lines and the change on odd ones, so the parity
    // picks the kind. This relies on the list being cleared before the first pair.
    for (int i = 0; i < lbDummy->Items().Count(); ++i)
      AddStatusMessage("", "", lbDummy->Items()[i], i % 2 == 0 ? kStatusInfo : kStatusPlain, true);
  } else {
    AddStatusText("No duplicated IDs found.", kStatusInfo);
  }
  AutoAssigning = false;
  SetStatusLogEnabled(log);
  return true;
}
