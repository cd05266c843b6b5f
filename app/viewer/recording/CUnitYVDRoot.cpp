/*
 * Opens one recording and keeps what was read from it: the header parts, the signals made from
 * them, the tabs and the statistics of each signal per tab. The open sequence reads the header
 * parts in file order, since each offset is the sum of the sizes before it, then makes the
 * signals, finds or builds the index and checks the statistics' size. When the reader rewrites the
 * working file, the sequence runs again from the start. Signals owns the signal objects;
 * DigitalSignals and the DAQ's HandleSignals hold plain pointers to them and must be kept in step.
 */
#include "viewer/recording/CUnitYVDRoot.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "vcl/DateUtils.h"
#include "vcl/SysUtils.h"
#include "win/files.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitYVDRanges.h"
#include "viewer/recording/CUnitYVDReader.h"

using namespace yvd;

namespace {
void Error(const std::string& s) { ReportError(s); }
}  // namespace

TyvdRoot::TyvdRoot(TYVDReader* AReader) : Reader(AReader) {
  // A configured size of 0 falls back to 5120, so the cache is not left empty. AReader is used at
  // once and must not be null.
  ReadCursor.Cache.resize(Reader->GetCacheSize() ? Reader->GetCacheSize() : 5120);
  // 0 means that no GPS handle is known yet; AddGpsSignals may then take one from the DAQ entries.
  GpsHandle = Reader->UseFixedGPSHandle ? 0xE0FF : 0;
  AllowedGps = Reader->AllowedGpsData;
}

// The temporary files go first, because Release clears Tabs and their names with it.
TyvdRoot::~TyvdRoot() {
  for (const auto& t : Tabs)
    if (!t.TempFileName.empty()) vcl::DeleteFile(t.TempFileName);
  Release();
}

// Signals go before the header parts: they were made with pointers to lists inside the FYVS
// structure. The header parts then follow in the reverse of their file order. The open sequence
// also calls this to start afresh on a rewritten file.
void TyvdRoot::Release() {
  Signals.clear();
  Tabs.clear();
  FConfiguration.reset();
  FPreTrigger.reset();
  FEvents.reset();
  FBroadcast.reset();
  FDAQ.reset();
  FYVS.reset();
}

// Parts that do not exist yet count as nothing, so this can be called in the middle of an open.
// Data block offsets are computed from it, so they are right only once the whole header has been
// read.
int64_t TyvdRoot::GetHeaderSize() const {
  int64_t s = 0;
  if (FYVS) s += FYVS->GetLength();
  if (FDAQ) s += FDAQ->GetBlockSize();
  if (FBroadcast) s += FBroadcast->GetSize();
  if (FEvents) s += FEvents->GetSize();
  if (FPreTrigger) s += FPreTrigger->GetSize();
  if (FConfiguration) s += FConfiguration->GetSize();
  return s;
}

// The version is the second byte of the first data block, hence the + 1. A file too short to hold
// it gives false.
bool TyvdRoot::IsDataBlockVersionSupported() {
  uint8_t b = 0;
  return Reader->ReadAt(this, &b, 1, GetHeaderSize() + 1) == 1 && b == kDataBlockVersion;
}

bool TyvdRoot::IsCachedCopy() const {
  return win::GetDriveType(WorkingFileName.c_str()) == win::DRIVE_FIXED && !OpenedInPlace;
}

// Rounds up, so a cut-off last block counts: 1300 bytes of data in blocks of 512 make 3 blocks. A
// file that ends within its header has none.
int64_t TyvdRoot::DataBlockCount() const {
  const int64_t data = WorkingFileSize - GetHeaderSize();
  return data <= 0 ? 0 : (data + kBlockSize - 1) / kBlockSize;
}

// Buffer must hold a full block. A short last block is padded with zeros, but the result is the
// number of bytes really read, and time stamps are converted within those bytes alone. 0 stands
// for a block outside the file or a failed read.
int64_t TyvdRoot::ReadDataBlock(int64_t Block, uint8_t* Buffer) {
  if (Block < 0) return 0;
  const int64_t offset = GetHeaderSize() + Block * kBlockSize;
  if (offset >= WorkingFileSize) return 0;
  const int64_t got = Reader->ReadAt(this, Buffer, kBlockSize, offset);
  if (got <= 0) return 0;
  if (got < kBlockSize) std::memset(Buffer + got, 0, static_cast<size_t>(kBlockSize - got));
  ConvertBlockTimes(Buffer, got, [this](uint8_t* p) { Reader->ConvertTimeStamp(p); });
  return got;
}

// ---------------------------------------------------------------- open sequence

bool TyvdRoot::Open() {
  // Exceptions end here: they are reported and become false, so a caller has a single kind of
  // failure to handle.
  try {
    return OpenSequence();
  } catch (const std::exception& e) {
    Error(std::string(msg::Unexpected) + " " + e.what());
    return false;
  } catch (...) {
    Error(msg::Unexpected);
    return false;
  }
}

bool TyvdRoot::OpenSequence() {
  // The sequence may be running for a second time on a rewritten file, so everything taken from
  // the former one is dropped before the first read.
  Release();
  FDtcs.clear();
  FDtcsRead = false;
  FYVS = std::make_unique<TyvdYVS>(Reader, this);
  if (!FYVS->ReadStructureBlock()) {
    Error(msg::StructureBlock);
    return false;
  }
  FDAQ = std::make_unique<TyvdDAQ>(Reader, this);
  if (!FDAQ->ReadBlock()) {
    Error(msg::DaqBlock);
    return false;
  }
  FConfiguration = std::make_unique<TyvdConfigurationStructure>(Reader, this);
  FBroadcast = std::make_unique<TyvdBroadcastStructure>(Reader, this);
  const int64_t afterDaq = static_cast<int64_t>(FYVS->GetLength()) + FDAQ->GetBlockSize();
  for (;;) {
    // The offset moves on with each table, as GetSize grows by what has been read. A failed table
    // ends the open, while NoMore is the normal end of the loop.
    const TyvdTableRead r = FBroadcast->ReadNextTable(afterDaq + FBroadcast->GetSize());
    if (r == TyvdTableRead::Failed) return false;
    if (r == TyvdTableRead::NoMore) break;
  }
  FEvents = std::make_unique<TyvdEventsStructure>(Reader, this);
  const int64_t afterBroadcast = afterDaq + FBroadcast->GetSize();
  for (;;) {
    // Unlike the broadcast loop, this one passes the same start offset on every round; keep the
    // two conventions apart when changing either call.
    const TyvdTableRead r = FEvents->ReadNextTable(afterBroadcast);
    if (r == TyvdTableRead::Failed) return false;
    if (r == TyvdTableRead::NoMore) break;
  }
  FPreTrigger = std::make_unique<TyvdPreTriggerStructure>(Reader, this);
  bool preTriggerPresent = false;
  if (!FPreTrigger->ReadBlock(afterBroadcast + FEvents->GetSize(), preTriggerPresent)) return false;
  // The configuration object was made early, but its block is read here, behind the other header
  // parts. The version test, the sort and gap flags below all need it.
  FConfiguration->ReadBlock(GetHeaderSize());
  if (FPreTrigger->Accepted() && !FPreTrigger->Processed() && !FPreTrigger->Unroll()) return false;
  const uint32_t v = FConfiguration->MessageStructureVersion;
  if (v != 0x300 && v != 0) {
    Error(msg::MessageStructure);
    return false;
  }
  if (!FYVS->ParseStructure()) {
    Error(msg::StructureIncorrect);
    return false;
  }
  // Nothing follows the header, so there is no block to index. LoadStatus tells the host which
  // case it is: 3 when the structure has a start trigger, 2 when it has none.
  if (GetHeaderSize() >= WorkingFileSize) {
    Reader->LoadStatus = FYVS->HasStartTrigger() ? 3 : 2;
    Error(msg::DataEmpty);
    return false;
  }
  if (!IsDataBlockVersionSupported()) {
    Error(msg::ElderVersion);
    return false;
  }
  // Comes before CreateSignals, because the signals are matched against the DAQ entries that this
  // scan offers the recorded definitions to.
  ScanDaqDefinitions();
  CreateSignals();
  ShortName = vcl::ExtractFileName(SourceFileName);
  const uint32_t flags = FConfiguration->Flags;
  const bool sorted = (flags & kFlagsSorted) == kFlagsSorted;
  // Must precede BuildIndex: it moves blocks within the working file, and an index made earlier
  // would describe the old order. A file already marked as sorted is left alone.
  if (!sorted && Reader->AllowSeparateIncorrectBlocks) Reader->SeparateIncorrectBlocks(this);
  if (!BuildIndex()) {
    Reader->LoadStatus = 5;
    Error(msg::IndexCreate);
    return false;
  }
  if (!Reader->OpenIndexFile(this)) {
    Reader->LoadStatus = 5;
    Error(msg::IndexInit);
    return false;
  }
  if (!TabStatisticsFit()) {
    Reader->LoadStatus = 5;
    // The index made for this open is no use to anyone.
    const std::string index = IndexFileName;
    Reader->CloseIndexFile(this);
    // An index the reader can still find was registered by an earlier open and stays. Registration
    // comes further down, so one made just now is not found and is deleted under the name saved
    // before the close.
    if (!Reader->FindIndexFile(this).empty() || index.empty()) return false;
    vcl::DeleteFile(index);
    return false;
  }
  // Registered only after the size check has passed, so an open that fails there leaves no new
  // entry in the index map.
  Reader->RegisterIndex(this);
  if (Reader->DebugOutput) {
    // Block dump named after what the file has been through: sorted here, sorted by the logger
    // (bit 7 alone), or untouched.
    const char* suffix = sorted                         ? " debug[sorted].txt"
                         : (flags & kFlagsLoggerSorted) ? " debug[original-sorted].txt"
                                                        : " debug[original].txt";
    WriteBlockDump(vcl::ChangeFileExt(WorkingFileName, suffix));
  }
  // A rewrite leaves this root on the rewritten working file; the open sequence then runs again
  // on it (once: the rewrite has set its flag).
  if (!sorted) {
    bool ok = false;
    try {
      // An exception from the sort is reported here and leaves ok false, so it takes the same way
      // out as an ordinary failure.
      ok = Reader->SortBlocks(this);
    } catch (const std::exception& e) {
      Reader->LoadStatus = 5;
      Error(e.what());
    }
    if (!ok) {
      Error(msg::InitFailed);
      return false;
    }
    // The counter limits a root to two rewrites, one for sorting and one for gaps. If a rewritten
    // file still lacked its flag, the third attempt would return false instead of recursing
    // without end.
    return ++FRewrites <= 2 && OpenSequence();
  }
  // Reached only with a sorted file, since the branch above returns in every case. Gap processing
  // can therefore rely on blocks in time order.
  if (Reader->UseGapToTabConvert && (flags & kFlagsGapsProcessed) != kFlagsGapsProcessed) {
    if (!Reader->ProcessGaps(this)) {
      Error(msg::GapFailed);
      return false;
    }
    return ++FRewrites <= 2 && OpenSequence();
  }
  // Signals are filtered this late so that the index work and the size check above see the full
  // list.
  FilterSignals();
  // The name is empty when, for example, BuildSignalTabInfo could not write its file; the reader
  // is then told to forget the index of this working file.
  if (TabInfoFileName.empty()) Reader->ForgetIndex(WorkingFileName);
  Notes = std::make_unique<vcl::TMemIniFile>(vcl::ChangeFileExt(WorkingFileName, " notes.ini"));
  NotesModified = false;
  return true;
}

bool TyvdRoot::TabStatisticsFit() const {
  // The statistics grow as signals x tabs, both taken from the file; a recording may not make
  // them larger than four times its own size (at least 16 MiB), which every recording of real
  // measurements stays far below.
  const int64_t limit = std::max<int64_t>(int64_t{16} << 20, 4 * WorkingFileSize);
  // Computed in double, so that large counts from the file cannot overflow the product. A record
  // has 76 bytes: 1000 signals and 500 tabs need 38,000,000 bytes, above the 16 MiB floor, and so
  // pass only if the recording has at least 9,500,000 bytes.
  const double need =
      static_cast<double>(Signals.size()) * static_cast<double>(Tabs.size()) * kTabInfoRecordSize;
  if (need <= static_cast<double>(limit)) return true;
  Error(std::string(msg::StatisticsTooLarge) + vcl::FloatToStrF(need, vcl::ffFixed, 18, 0) +
        " bytes, more than the " + std::to_string(limit) +
        " bytes allowed for a recording of this size.");
  return false;
}

// Offers the slots of the first tab to the DAQ. The scan goes on while slots are accepted; one
// that is refused ends it only if it starts after block 10. A carried slot (k below 0) met in
// block 11 counts for block 10 and does not end it.
void TyvdRoot::ScanDaqDefinitions() {
  uint8_t block[512];
  const int64_t count = DataBlockCount();
  TyvdSlotWalk walk;
  for (int64_t b = 0; b < count; ++b) {
    const int64_t got = ReadDataBlock(b, block);
    if (got <= 0) break;
    // Block 0 may itself be a tab start; the next one ends the scan.
    if (b > 0 && block[0] == kTabStart) break;
    bool more = true;
    walk.Feed(block, got, [&](const TyvdSlot& s, int k) {
      // The carried slot counts for the block it starts in.
      if (more && !FDAQ->UpdateFromRecord(s) && (k < 0 ? b - 1 : b) > 10) more = false;
    });
    // Returns past the carry step below, which is meant for a scan that ran to the end of the data
    // or of the tab.
    if (!more) return;
  }
  // The last slot of the scan is not completed by a further block; its data bytes 0-4 lie in it.
  if (walk.HasCarry()) FDAQ->UpdateFromRecord(walk.Carry());
}

// The order in which signals are added is part of the .yts format: that file holds no names, just
// values by position in Signals, and is accepted by size. Changing the order here would give the
// values of an existing file to the wrong signals.
void TyvdRoot::CreateSignals() {
  Signals.clear();
  DigitalSignals.clear();
  // These lists hold plain pointers to the signals just destroyed and must be emptied before new
  // ones are made.
  for (auto& list : FDAQ->HandleSignals) list.clear();
  auto& modules = FYVS->Structure().modules;
  // Further DAQ entries per identifier (source-address variants), found in one pass.
  std::unordered_map<uint16_t, std::vector<int>> variants;
  for (size_t k = 0; k < FDAQ->Entries().size(); ++k) {
    const uint16_t id = FDAQ->Entries()[k].Identifier();
    // FindItem gives one entry per identifier; the others are its variants. If entries 3, 7 and 9
    // share an identifier and FindItem gives 3, the list becomes 7, 9.
    if (FDAQ->FindItem(id) != static_cast<int>(k)) variants[id].push_back(static_cast<int>(k));
  }
  const auto saText = [](const TyvdDaqEntry& e) {
    return " [SA" + vcl::IntToHex(e.SourceAddress() & 0xFF, 2) + "]";
  };
  for (auto& m : modules) {
    const std::string module = vcl::Trim(FixedTextToString(m.name));
    const uint8_t bus = FYVS->GetBusType(m.bus_number);
    // One signal per item of every entry of a list of one kind.
    const auto add = [&](auto MakeSignal, const auto& Entries, const std::string& Group) {
      for (size_t e = 0; e < Entries.size(); ++e)
        for (size_t i = 0; i < Entries[e].items.size(); ++i) {
          std::unique_ptr<TyvdSignal> s = MakeSignal();
          s->BusType = bus;
          s->BusNumber = m.bus_number;
          s->Location1 = TyvdYVS::GetBusName(bus);
          s->Location2 = module;
          s->Location3 = Group;
          s->Setup(static_cast<int>(e), static_cast<int>(i));
          Signals.push_back(std::move(s));
        }
    };
    // The tag value 0x0A marks a part as present. The monitor lists need it on the module's DAQ
    // input as well as on themselves; the one-shot lists further down are taken without this test.
    const bool inputs = m.daq_input_tag == 0x0A;
    // PID and address frames of 7 bytes when the module's diagnostic communication says so.
    const uint8_t diagFrame = m.diag_comm.mode == 2 ? 7 : 8;
    const std::string diagName = FixedTextToString(m.diag_comm.name);
    if (inputs && m.diag_monitor_tag == 0x0A) {
      const auto* pids = &m.diag_monitor.pids;
      add(
          [&] {
            auto s = std::make_unique<TyvdSignalDiagnosticPID>(Reader, this, pids);
            s->FrameDataLength = diagFrame;
            return std::unique_ptr<TyvdSignal>(std::move(s));
          },
          *pids, diagName);
      const auto* addresses = &m.diag_monitor.addresses;
      add(
          [&] {
            auto s = std::make_unique<TyvdSignalDiagnosticAddress>(Reader, this, addresses);
            s->FrameDataLength = diagFrame;
            return std::unique_ptr<TyvdSignal>(std::move(s));
          },
          *addresses, diagName);
    }
    if (inputs && m.ccp_monitor_tag == 0x0A) {
      const auto* entries = &m.ccp_monitor.entries;
      add(
          [&] {
            return std::unique_ptr<TyvdSignal>(
                std::make_unique<TyvdSignalCCP>(Reader, this, entries));
          },
          *entries, FixedTextToString(m.ccp_comm.name));
    }
    // Index 0 is the CAN list, index 1 the LIN list; both make the same signal class. The loop
    // does not use add, because it needs the finished signal to make its siblings.
    const Tmonitor_remote_list_struct* lists[2] = {&m.can_monitor, &m.lin_monitor};
    const bool present[2] = {m.daq_input_tag == 0x0A && m.can_monitor_tag == 0x0A,
                             m.daq_input_tag == 0x0A && m.lin_monitor_tag == 0x0A};
    for (int l = 0; l < 2; ++l) {
      if (!present[l]) continue;
      const auto& list = *lists[l];
      for (size_t e = 0; e < list.messages.size(); ++e)
        for (size_t i = 0; i < list.messages[e].items.size(); ++i) {
          auto s = std::make_unique<TyvdSignalCanMonitor>(Reader, this, &list);
          s->BusType = bus;
          s->BusNumber = m.bus_number;
          s->Location1 = TyvdYVS::GetBusName(bus);
          s->Location2 = module;
          s->Location3 = FixedTextToString(m.can_monitor_group.name);
          s->Setup(static_cast<int>(e), static_cast<int>(i));
          // Stays valid while Signals grows: the vector moves its unique_ptrs, not the objects
          // they own.
          TyvdSignalCanMonitor* own = s.get();
          Signals.push_back(std::move(s));
          // The first monitor list: an item whose DAQ entry has further entries of the same
          // identifier (one per source address) gets a sibling signal for each of them.
          if (l != 0 || own->DaqEntryIndex < 0) continue;
          const auto& entries = FDAQ->Entries();
          const auto further =
              variants.find(entries[static_cast<size_t>(own->DaqEntryIndex)].Identifier());
          if (further == variants.end()) continue;
          const std::string base = own->Name;
          bool addressed = false;
          for (const int k : further->second) {
            // Only later entries get a sibling. With variants 7 and 9, a signal on entry 3 gets
            // two, while one already on entry 7 gets just the one for 9.
            if (k <= own->DaqEntryIndex) continue;
            addressed = true;
            auto v = std::make_unique<TyvdSignalCanMonitor>(Reader, this, &list);
            v->BusType = own->BusType;
            v->BusNumber = own->BusNumber;
            v->Location1 = own->Location1;
            v->Location2 = own->Location2;
            v->Location3 = own->Location3;
            v->DaqEntryIndex = k;
            v->Setup(static_cast<int>(e), static_cast<int>(i));
            v->Name = base + saText(entries[static_cast<size_t>(k)]);
            // Each sibling needs an id of its own, because IndexOfHandle returns the first signal
            // with a given item handle and would not reach the others.
            v->SetItemHandle(FDAQ->NextItemId());
            Signals.push_back(std::move(v));
          }
          // The first signal gets its address suffix only when a sibling was made, so a lone one
          // keeps its plain name. base was saved before this, so no name carries two suffixes:
          // "Speed" becomes "Speed [SA17]" and "Speed [SA21]".
          if (addressed)
            own->Name = base + saText(entries[static_cast<size_t>(own->DaqEntryIndex)]);
        }
    }
    if (inputs && m.inst_tag == 0x0A) {
      const auto* channels = &m.inst_monitor.channels;
      add(
          [&] {
            return std::unique_ptr<TyvdSignal>(
                std::make_unique<TyvdSignalInstrumentation>(Reader, this, channels));
          },
          *channels, FixedTextToString(m.inst_group.name));
    }
    if (inputs && m.dig_tag == 0x0A) {
      const auto* digital = &m.dig_monitor.inputs;
      const size_t first = Signals.size();
      add(
          [&] {
            return std::unique_ptr<TyvdSignal>(
                std::make_unique<TyvdSignalDigitalMonitor>(Reader, this, digital));
          },
          *digital, FixedTextToString(m.dig_group.name));
      // Everything from first onwards was made by the add call just above, which is what makes the
      // cast valid.
      for (size_t k = first; k < Signals.size(); ++k)
        DigitalSignals.push_back(static_cast<TyvdSignalDigitalMonitor*>(Signals[k].get()));
    }
    // Items recorded on an event: its addresses first, then its PIDs.
    for (const auto& list : m.one_shot_lists)
      for (const bool pids : {false, true}) {
        const auto& entries = pids ? list.pids : list.addresses;
        for (size_t e = 0; e < entries.size(); ++e)
          for (size_t i = 0; i < entries[e].items.size(); ++i) {
            auto s = std::make_unique<TyvdSignalEventList>(Reader, this, &list);
            s->PidList = pids;
            // List numbers count from 1 and event numbers from 0: list 3 becomes event 2.
            s->EventNumber = list.list_number - 1;
            s->BusType = bus;
            s->BusNumber = m.bus_number;
            s->Location1 = TyvdYVS::GetBusName(bus);
            s->Location2 = module;
            s->Location3 = FixedTextToString(list.name);
            s->FrameDataLength = diagFrame;
            s->Setup(static_cast<int>(e), static_cast<int>(i));
            Signals.push_back(std::move(s));
          }
      }
  }
  AddGpsSignals();
  // Linking comes last, as it searches the lists per handle and must find every signal there, the
  // GPS ones included.
  LinkMultiplexedSignals();
}

// Works in two stages. Each module with GPS may add signals for single list items and settles the
// handle under which GPS frames arrive; afterwards one signal per allowed value is made for the
// root as a whole.
void TyvdRoot::AddGpsSignals() {
  Tmodule_struct* gpsModule = nullptr;
  for (auto& m : FYVS->Structure().modules) {
    if (m.daq_input_tag != 0x0A || m.gps_tag != 0x0A) continue;
    // With several GPS modules the last one wins: it gives bus number and names to the signals
    // made after the loop.
    gpsModule = &m;
    auto& entries = FDAQ->Entries();
    const bool carried = GpsHandle != 0 &&
                         std::any_of(entries.begin(), entries.end(), [this](const TyvdDaqEntry& e) {
                           return e.Handle() == GpsHandle;
                         });
    const auto& lists = m.gps_monitor.entries;
    if (m.gps_monitor.version > 1) {
      // List j carries GPS value j; an item read as its own message (no DAQ entry, or one whose
      // handle has a high byte of 4 or more) becomes a signal of that value.
      static constexpr TyvdGpsValue kListValue[] = {
          yvdgvAccelerationX,    yvdgvAccelerationY,
          yvdgvAccelerationZ,    yvdgvAltitude,
          yvdgvCourseOverGround, yvdgvDateTime,
          yvdgvGeoIdSeparation,  yvdgvPossitionFixIndicator,
          yvdgvSatellitesUsed,   yvdgvSpeedOverGround,
          yvdgvLongitude,        yvdgvLatitude,
          yvdgvDistance,         yvdgvGyroscopeX,
          yvdgvGyroscopeY,       yvdgvGyroscopeZ};
      for (size_t j = 0; j < lists.size() && j < std::size(kListValue); ++j)
        for (size_t i = 0; i < lists[j].items.size(); ++i) {
          const int k = FDAQ->FindItemSwapped(lists[j].items[i].handle);
          // An entry handle of 0x0312 has the high byte 3, so its item is skipped here; 0x0412
          // gets a signal.
          if (k >= 0 && (entries[static_cast<size_t>(k)].Handle() >> 8) < 4) continue;
          auto s = std::make_unique<TyvdSignalGPS>(Reader, this, &m.gps_monitor.entries);
          s->BusType = FYVS->GetBusType(m.bus_number);
          s->BusNumber = m.bus_number;
          s->Location1 = TyvdYVS::GetBusName(s->BusType);
          s->Location2 = vcl::Trim(FixedTextToString(m.name));
          s->Location3 = FixedTextToString(m.gps_group.name);
          s->Setup(static_cast<int>(j), static_cast<int>(i));
          s->SetListValue(kListValue[j]);
          Signals.push_back(std::move(s));
        }
      // For these lists the second stage is cut down to ten values. Altitude, course, date, speed,
      // longitude, latitude and distance are left out of it, so they come from the list items
      // above. The reader's own selection still applies.
      TyvdGpsValueSet reduced;
      for (const TyvdGpsValue v :
           {yvdgvLatLng, yvdgvSatellitesUsed, yvdgvPossitionFixIndicator, yvdgvGeoIdSeparation,
            yvdgvAccelerationX, yvdgvAccelerationY, yvdgvAccelerationZ, yvdgvGyroscopeX,
            yvdgvGyroscopeY, yvdgvGyroscopeZ})
        if (Reader->AllowedGpsData.count(v)) reduced.insert(v);
      AllowedGps = reduced;
    }
    if (carried || lists.empty() || lists[0].items.empty()) continue;
    // The GPS frames arrive under the DAQ entry of the first GPS item; without one, an entry is
    // added for it under the root's GPS handle.
    const uint16_t first = lists[0].items[0].handle;
    const int k = FDAQ->FindItemSwapped(first);
    if (k < 0) {
      if (!Reader->UseFixedGPSHandle)
        FDAQ->AppendDefinition(static_cast<uint16_t>((first >> 8) | (first << 8)), GpsHandle);
      continue;
    }
    // Either the entry is moved to the fixed handle, or the root takes over the low byte of the
    // entry's handle: 0x0223 gives 0x23.
    if (Reader->UseFixedGPSHandle)
      entries[static_cast<size_t>(k)].SetHandle(0xE0FF);
    else
      GpsHandle = entries[static_cast<size_t>(k)].Handle() & 0xFF;
  }
  // One signal per allowed GPS value, unless a position signal exists; without a GPS handle the
  // frames cannot be told apart, so none.
  if (!gpsModule || GpsHandle == 0 || FindGpsPositionSignal()) return;
  static constexpr TyvdGpsValue kOrder[] = {yvdgvAccelerationX,
                                            yvdgvAccelerationY,
                                            yvdgvAccelerationZ,
                                            yvdgvAltitude,
                                            yvdgvCourseOverGround,
                                            yvdgvDateTime,
                                            yvdgvGeoIdSeparation,
                                            yvdgvPossitionFixIndicator,
                                            yvdgvSatellitesUsed,
                                            yvdgvSpeedOverGround,
                                            yvdgvLongitude,
                                            yvdgvLatitude,
                                            yvdgvDistance,
                                            yvdgvGyroscopeX,
                                            yvdgvGyroscopeY,
                                            yvdgvGyroscopeZ,
                                            yvdgvLatLng};
  for (const TyvdGpsValue v : kOrder) {
    // A value for which FrameOf gives a negative number has no frame to be read from and gets no
    // signal.
    if (!AllowedGps.count(v) || TyvdSignalGPS::FrameOf(v) < 0) continue;
    auto s = std::make_unique<TyvdSignalGPS>(Reader, this, &gpsModule->gps_monitor.entries);
    s->BusType = yvdbtGps;
    s->BusNumber = gpsModule->bus_number;
    s->Location1 = TyvdYVS::GetBusName(yvdbtGps);
    s->Location2 = vcl::Trim(FixedTextToString(gpsModule->name));
    s->Location3 = FixedTextToString(gpsModule->gps_group.name);
    s->Setup(v);
    Signals.push_back(std::move(s));
  }
}

// Among the signals of one handle, the first with multiplex byte 1 is the multiplexor, and those
// with bit 7 set are tied to it: 0x83 is linked, 0x03 is not. A handle without a multiplexor is
// left as it is.
void TyvdRoot::LinkMultiplexedSignals() {
  if (!FDAQ) return;
  for (auto& list : FDAQ->HandleSignals) {
    if (list.empty()) continue;
    TyvdSignal* mux = nullptr;
    for (TyvdSignal* s : list)
      if (s->GetMultiplexByte() == 1) {
        mux = s;
        break;
      }
    if (!mux) continue;
    for (TyvdSignal* s : list)
      if (s->GetMultiplexByte() & 0x80) s->LinkMultiplexor(mux);
  }
}

TyvdSignal* TyvdRoot::FindGpsPositionSignal() const {
  for (const auto& s : Signals)
    if (s->IsGpsPosition()) return s.get();
  return nullptr;
}

namespace {
// Null for a negative tab or one past the signal's statistics, so callers can pass a tab number
// unchecked.
const TyvdSignalTabPointInfo* InfoOf(const TyvdSignal& s, int Tab) {
  return Tab >= 0 && static_cast<size_t>(Tab) < s.TabInfo.size()
             ? &s.TabInfo[static_cast<size_t>(Tab)]
             : nullptr;
}
}  // namespace

bool TyvdRoot::HasGpsData(int Tab) const {
  const TyvdSignal* s = FindGpsPositionSignal();
  const TyvdSignalTabPointInfo* p = s ? InfoOf(*s, Tab) : nullptr;
  return p && p->PointCount > 0;
}

// One matching signal is enough. A negative MinCount asks merely whether statistics exist for the
// tab, even with no points; it is tested before the cast, which would turn -1 into 4294967295.
// Unknown handles and the GPS position are passed over.
bool TyvdRoot::HasDataForHandles(int Tab, int MinCount,
                                 const std::vector<uint16_t>& Handles) const {
  for (uint16_t h : Handles) {
    const TyvdSignal* s = FindSignalByHandle(h);
    if (!s || s->IsGpsPosition()) continue;
    const TyvdSignalTabPointInfo* p = InfoOf(*s, Tab);
    if (p && (MinCount < 0 || p->PointCount >= static_cast<uint32_t>(MinCount))) return true;
  }
  return false;
}

// True when no signal outside GPS reaches MinCount in the tab, which includes a tab without
// statistics. A MinCount below 1 switches the test off and gives false.
bool TyvdRoot::TabHasTooFewPoints(int Tab, int MinCount) const {
  if (MinCount < 1) return false;
  for (const auto& s : Signals) {
    if (s->IsGps()) continue;
    const TyvdSignalTabPointInfo* p = InfoOf(*s, Tab);
    if (p && p->PointCount >= static_cast<uint32_t>(MinCount)) return false;
  }
  return true;
}

// The first mapping of a handle wins and later ones are ignored. FCanIdOfHandle stores a position
// in FCanIdMap, taken before the push_back, so entries there must not be removed or reordered. The
// reverse key joins identifier and bus: 0x123 on bus 2 is 0x12302, and it too keeps its first
// handle.
void TyvdRoot::AddCanIdMapping(uint16_t Handle, uint32_t CanId, uint8_t Bus) {
  if (!FCanIdOfHandle.emplace(Handle, FCanIdMap.size()).second) return;
  FCanIdMap.push_back({Handle, CanId, Bus});
  FHandleOfCanId.emplace(static_cast<uint64_t>(CanId) << 8 | Bus, Handle);
}

bool TyvdRoot::IsDiagnosticOrMapped(uint16_t Handle) const {
  return TYVDReader::IsDiagnosticHandle(Handle) || HasCanIdMapping(Handle);
}

bool TyvdRoot::HasCanIdMapping(uint16_t Handle) const { return FCanIdOfHandle.count(Handle) != 0; }

// 0 is also a possible identifier; HasCanIdMapping tells an unmapped handle from one mapped to 0.
uint32_t TyvdRoot::GetCanIdOfHandle(uint16_t Handle) const {
  const auto it = FCanIdOfHandle.find(Handle);
  return it == FCanIdOfHandle.end() ? 0 : FCanIdMap[it->second].CanId;
}

bool TyvdRoot::FindHandleOfCanId(uint32_t CanId, uint8_t Bus, uint16_t& Handle) const {
  const auto it = FHandleOfCanId.find(static_cast<uint64_t>(CanId) << 8 | Bus);
  if (it == FHandleOfCanId.end()) return false;
  Handle = it->second;
  return true;
}

TyvdSignal* TyvdRoot::FindDbcSignal(uint16_t Handle, uint8_t BusNumber) const {
  for (const auto& s : Signals)
    if (s->GetItemHandle() == Handle && s->BusType == yvdbtDBC && s->BusNumber == BusNumber)
      return s.get();
  return nullptr;
}

std::vector<TyvdRoot::TNote> TyvdRoot::ListNotes(const TyvdSignal& Signal, int Tab) const {
  std::vector<TNote> out;
  if (!Notes) return out;
  vcl::TStringList keys;
  Notes->ReadSection(Signal.NoteSection(Tab), keys);
  for (int i = 0; i < keys.Count(); ++i) {
    const std::string key = keys[i];
    if (vcl::SameText(key, "itemname")) continue;
    // The time is read from up to nine characters after the first six of the key. A key that is
    // too short or does not hold a number counts as time 0 and its note is kept.
    const double time = vcl::StrToFloatDef(vcl::Trim(key.size() > 6 ? key.substr(6, 9) : ""), 0);
    // Written as a negated comparison so that a NaN is dropped as well.
    if (!(time > -1)) continue;
    out.push_back(
        {time, TyvdSignal::DecodeNoteText(Notes->ReadString(Signal.NoteSection(Tab), key, ""))});
  }
  return out;
}

// An empty list allows everything, and a signal has to pass both lists. Kept signals move to a new
// vector while the refused ones stay owned by Signals; they are freed by the assignment at the
// end, after their pointers have left the handle lists.
void TyvdRoot::FilterSignals() {
  const auto& busses = Reader->AllowedBusses;
  const auto& types = Reader->AllowedTypes;
  if (busses.empty() && types.empty()) return;
  auto allowed = [&](const TyvdSignal& s) {
    return (busses.empty() || std::find(busses.begin(), busses.end(), s.BusType) != busses.end()) &&
           (types.empty() || std::find(types.begin(), types.end(), s.ItemType) != types.end());
  };
  std::vector<std::unique_ptr<TyvdSignal>> kept;
  std::unordered_set<const TyvdSignal*> dropped;
  for (auto& s : Signals) {
    if (allowed(*s))
      kept.push_back(std::move(s));
    else
      dropped.insert(s.get());
  }
  // Out of the list, but still reachable through the handle lookup: unregistered in one pass.
  if (!dropped.empty())
    for (auto& list : FDAQ->HandleSignals)
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const TyvdSignal* s) { return dropped.count(s) != 0; }),
                 list.end());
  Signals = std::move(kept);
}

void TyvdRoot::SetSelected(bool Value) {
  Selected = Value;
  // DBC signals are never selected this way: they are switched off even when Value is true.
  for (auto& s : Signals) s->SetSelected(Value && s->BusType != yvdbtDBC);
}

void TyvdRoot::SetTab(int TabIndex) {
  for (auto& s : Signals) s->SetTab(TabIndex);
}

// Compares case exactly, unlike the searches by full name and by path below, which ignore it. With
// duplicate names the first signal wins in all three.
TyvdSignal* TyvdRoot::FindSignalByName(const std::string& Name) const {
  for (const auto& s : Signals)
    if (s->Name == Name) return s.get();
  return nullptr;
}

TyvdSignal* TyvdRoot::FindSignalByFullName(const std::string& FullName,
                                           const std::string& Name) const {
  for (const auto& s : Signals)
    if (vcl::SameText(s->FullPath(), FullName) && vcl::SameText(s->Name, Name)) return s.get();
  return nullptr;
}

TyvdSignal* TyvdRoot::FindSignalByPath(const std::string& Path1, const std::string& Path2,
                                       const std::string& Path3, const std::string& Name) const {
  for (const auto& s : Signals)
    if (vcl::SameText(s->Location1, Path1) && vcl::SameText(s->Location2, Path2) &&
        vcl::SameText(s->Location3, Path3) && vcl::SameText(s->Name, Name))
      return s.get();
  return nullptr;
}

uint32_t TyvdRoot::GetTabDataStart(int Tab) const {
  if (Tab < 0 || Tab >= static_cast<int>(Tabs.size())) return 0;
  const uint32_t tabFirst = Tabs[static_cast<size_t>(Tab)].FirstTimeStamp;
  bool any = false;
  uint32_t best = 0;
  for (const auto& s : Signals) {
    if (Tab >= static_cast<int>(s->TabInfo.size())) continue;
    const TyvdSignalTabPointInfo& info = s->TabInfo[static_cast<size_t>(Tab)];
    if (info.PointCount == 0) continue;
    // BuildSignalTabInfo stored the time relative to the tab, so the tab's start is added back: 50
    // in a tab starting at 1000 is 1050. Both steps wrap at 32 bits, so they cancel out even
    // across an overflow.
    const uint32_t t = info.FirstTime + tabFirst;
    if (!any || t < best) best = t;
    any = true;
  }
  return any ? best : 0;
}

// -1 stands for "no alarm": no structure, an alarm number other than 1 or 2, one that is absent or
// disabled, or a date that cannot exist. The stored year counts from 2000, so 14 is 2014.
vcl::TDateTime TyvdRoot::GetAlarmTime(int Alarm) const {
  if (!FYVS || (Alarm != 1 && Alarm != 2)) return -1;
  const Tlunvar_info_struct& info = FYVS->Structure().lunvar_info;
  const Talarm_struct& a = Alarm == 1 ? info.alarm_1 : info.alarm_2;
  if (a.tag != 0x0A || a.enable == 0) return -1;
  // The fields come from the file: an impossible date gives no alarm rather than a wrong one.
  vcl::TDateTime t;
  if (!vcl::TryEncodeDateTime(2000 + a.year, a.month, a.day, a.hour, a.minute, a.second, 0, t))
    return -1;
  return t;
}

std::string TyvdRoot::GetLoggerModeText() const {
  if (!FYVS) return "";
  switch (FYVS->Structure().logger_hdr.logging_mode) {
    case 0:
      return "Standard - All CAN Messages";
    case 1:
      return "Compressed Mode";
    default:
      return "";
  }
}

std::string TyvdRoot::GetLoggerTypeText() const {
  if (!FYVS) return "";
  switch (FYVS->Structure().logger_hdr.logger_type) {
    case 0:
      return "Standard - Fast Sampling Rates Only";
    case 1:
      return "Complex - Fast And Slow Sampling Rates";
    case 2:
      return "Compact - Only Events And Trends In Area";
    default:
      return "";
  }
}

TyvdSignal* TyvdRoot::FindSignalByHandle(uint16_t Handle) const {
  const int i = IndexOfHandle(Handle);
  return i < 0 ? nullptr : Signals[static_cast<size_t>(i)].get();
}

int TyvdRoot::IndexOfHandle(uint16_t Handle) const {
  for (size_t i = 0; i < Signals.size(); ++i)
    if (Signals[i]->GetItemHandle() == Handle) return static_cast<int>(i);
  return -1;
}

// Gives the lowest unused handle, starting at 1; 0 means that none is left. The counter has 32
// bits because a 16-bit one would wrap after 0xFFFF and never end the loop.
uint16_t TyvdRoot::GetFreeHandle() const {
  for (uint32_t h = 1; h <= 0xFFFF; ++h)
    if (IndexOfHandle(static_cast<uint16_t>(h)) < 0) return static_cast<uint16_t>(h);
  return 0;
}

// ---------------------------------------------------------------- index

bool TyvdRoot::BuildIndex() {
  // A known index is taken as it is, and no indexing events are raised for it.
  const std::string found = Reader->FindIndexFile(this);
  if (!found.empty()) {
    IndexFileName = found;
    return true;
  }
  IndexFileName = Reader->MakeIndexFileName(this, ".yif");
  // The reader did not offer this file as a valid index, so one left under the same name is
  // replaced.
  if (vcl::FileExists(IndexFileName)) vcl::DeleteFile(IndexFileName);
  IndexWriteHandle = vcl::FileCreate(IndexFileName);
  if (IndexWriteHandle == vcl::INVALID_HANDLE_VALUE) return false;
  if (Reader->OnYvdIndexingStart) Reader->OnYvdIndexingStart(this, "Indexing " + ShortName + "...");
  IndexWriteCache.clear();
  // The first block always opens a tab, and the increment wraps 0xFFFF to 0, so tabs are numbered
  // from 0.
  uint16_t tab = 0xFFFF;
  int32_t block = -1;
  bool ok = true, ended = false;
  const int64_t count = DataBlockCount();
  const int64_t header = GetHeaderSize();
  // An entry needs only the first time stamp of a tab's first block, or the time stamp of the
  // slot carried over from the block before (its last slot, whose time stamp lies wholly in
  // it): threads read ranges of blocks (a megabyte each) and keep those bytes of each block; the
  // entries are made from them in file order, each time stamp converted as the walk over all
  // slots would have found it (a short last block counts as padded with zeros).
  struct TBlockBytes {
    int16_t Got;
    uint8_t First;
    uint8_t Time0[4];     // time stamp of slot 0
    uint8_t LastTime[4];  // time stamp of the last slot
  };
  constexpr int64_t kRangeBlocks = 2048;
  const int threads = PassThreadCount(Reader->PassThreads);
  std::vector<std::vector<TBlockBytes>> results(static_cast<size_t>(2 * threads + 2));
  // One read buffer per worker, indexed by the worker's number, so threads never write to the same
  // one.
  std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(threads));
  const auto work = [&](int Worker, int64_t r, std::vector<TBlockBytes>& out) {
    std::vector<uint8_t>& buf = buffers[static_cast<size_t>(Worker)];
    // The last range is shorter: with 5000 blocks, range 2 starts at block 4096 and has 904.
    const int64_t b0 = r * kRangeBlocks, n = std::min(count - b0, kRangeBlocks);
    buf.resize(static_cast<size_t>(n * kBlockSize));
    const int64_t got =
        vcl::FileReadAt(WorkingHandle, header + b0 * kBlockSize, buf.data(), n * kBlockSize);
    out.resize(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) {
      TBlockBytes& e = out[static_cast<size_t>(k)];
      // Bytes really read of block k. If 1300 bytes came back, block 2 has 276 and block 3 has 0;
      // a failed read gives 0 for all of them, which makes merge stop there.
      const int64_t g = std::clamp<int64_t>(got - k * kBlockSize, 0, kBlockSize);
      uint8_t* blk = buf.data() + k * kBlockSize;
      if (g < kBlockSize) std::memset(blk + g, 0, static_cast<size_t>(kBlockSize - g));
      e.Got = static_cast<int16_t>(g);
      e.First = blk[0];
      std::memcpy(e.Time0, blk + SlotOffset(0) + 2, 4);
      const int slots = SlotCountOfBlock(g);
      std::memcpy(e.LastTime, blk + SlotOffset(slots > 0 ? slots - 1 : 0) + 2, 4);
    }
  };
  // Slot K's time stamp as the walk finds it in a block of Got bytes: converted when it lies
  // wholly in them.
  const auto slotTime = [this](const uint8_t* Raw, int64_t Got, int K) {
    uint8_t t[4];
    std::memcpy(t, Raw, 4);
    // The time stamp takes bytes 2 to 5 of a slot, hence the + 6. One that is cut off by the end
    // of the data stays unconverted, as in ReadDataBlock's handling of a short block.
    if (SlotOffset(K) + 6 <= Got) Reader->ConvertTimeStamp(t);
    uint32_t v;
    std::memcpy(&v, t, 4);
    return v;
  };
  bool haveCarry = false;
  uint32_t carryTime = 0;
  int64_t b = 0;
  const auto merge = [&](int64_t, const std::vector<TBlockBytes>& in) {
    for (const TBlockBytes& e : in) {
      // The first block without data, or a failed append, ends the index for good: ended stays
      // set, so results of later ranges are ignored and no gap can arise in the entries.
      if (ended || !ok || e.Got <= 0) {
        ended = true;
        return;
      }
      if (Reader->OnYvdIndexing) Reader->OnYvdIndexing();
      uint8_t entry[9];
      uint32_t time;
      // Blocks before the first tab start belong to tab 0.
      if (e.First == kTabStart || b == 0) {
        ++tab;
        block = 0;
        time = slotTime(e.Time0, e.Got, 0);
      } else {
        ++block;
        time = haveCarry ? carryTime : 0;
      }
      // An entry has 9 bytes: the tab in two, the block number within the tab in three, lowest
      // byte first, and the time in four. Block 70000 (0x011170) is stored as 70 11 01.
      PutLE16(entry, tab);
      entry[2] = static_cast<uint8_t>(block);
      entry[3] = static_cast<uint8_t>(block >> 8);
      entry[4] = static_cast<uint8_t>(block >> 16);
      std::memcpy(entry + 5, &time, 4);
      ok = Reader->AppendIndexEntry(this, entry, 9);
      if (e.Got > 8) {
        carryTime = slotTime(e.LastTime, e.Got, SlotCountOfBlock(e.Got) - 1);
        // Only a full block hands its last slot on to the next one; after a short block the
        // following entry would get time 0.
        haveCarry = e.Got >= kBlockSize;
      }
      ++b;
    }
  };
  RunRangesInOrder((count + kRangeBlocks - 1) / kRangeBlocks, threads, results, work, merge);
  // The flush stands before "&& ok" so that it runs even after a failed append. The handle is
  // closed in either case.
  ok = Reader->FlushIndexEntries(this) && ok;
  vcl::FileClose(IndexWriteHandle);
  IndexWriteHandle = vcl::INVALID_HANDLE_VALUE;
  if (Reader->OnYvdIndexingEnd) Reader->OnYvdIndexingEnd();
  return ok;
}

void TyvdRoot::GatherSequential(vcl::THandle f, const std::vector<std::vector<TyvdSignal*>>* Table,
                                bool Progress) {
  const size_t tabs = Tabs.size();
  constexpr int64_t kChunk = 5242880;
  const int64_t header = GetHeaderSize();
  // The chunk limit is 10240 blocks of 512 bytes, so each chunk starts on a block border. A
  // smaller recording is read in one piece of its own size, with room for at least one block.
  const int64_t chunkSize =
      std::min<int64_t>(kChunk, std::max<int64_t>(kBlockSize, WorkingFileSize - header));
  std::vector<uint8_t> chunk(static_cast<size_t>(chunkSize));
  int64_t at = header;
  int tab = -1;
  auto handle = [&](const uint8_t* Bytes, int) {
    const uint16_t h = LE16(Bytes);
    // Table is indexed by the raw 16-bit handle and so needs an entry for every possible value.
    // Slots of tabs beyond the known ones are skipped, which keeps the TabInfo index in range.
    if (h == 0 || tab < 0 || static_cast<size_t>(tab) >= tabs || (*Table)[h].empty()) return;
    TyvdSlot s;
    std::memcpy(s.bytes, Bytes, kSlotSize);
    for (TyvdSignal* sig : (*Table)[h]) {
      // ReadCurrentValue below gets no slot: it depends on what the signal took from this message,
      // so the message must be accepted first.
      if (!sig->MatchesHandle(s) || !sig->AcceptMessage(s)) continue;
      TyvdSignalTabPointInfo& p = sig->TabInfo[static_cast<size_t>(tab)];
      const uint32_t t = s.Time();
      if (p.PointCount == 0) {
        p.FirstTime = t;
      } else {
        // std::min and std::max keep the earlier of equal values, as a strict comparison does,
        // without a branch on the data.
        const double interval = TicksToMs(static_cast<double>(t) - p.LastTime);
        p.ShortestInterval = p.PointCount == 1 ? interval : std::min(p.ShortestInterval, interval);
        p.LongestInterval = p.PointCount == 1 ? interval : std::max(p.LongestInterval, interval);
        // Summed in seconds while the two extremes are still in milliseconds: an interval of 20
        // adds 0.02 * 0.02 = 0.0004.
        p.SumOfSquaredIntervals += (interval / 1000) * (interval / 1000);
      }
      p.LastTime = t;
      double v;
      if (sig->ReadCurrentValue(v)) {
        p.MinValue = p.PointCount == 0 ? v : std::min(p.MinValue, v);
        p.MaxValue = p.PointCount == 0 ? v : std::max(p.MaxValue, v);
        p.Sum += v;
        p.SumOfSquares += v * v;
      }
      // Counted last, because the tests above need the number of points before this one. A point
      // whose value cannot be read still counts for times and intervals.
      ++p.PointCount;
    }
  };
  // The slot handler captured Table by reference, so this default must be in place before the walk
  // feeds its first block.
  if (!Table) Table = &FDAQ->HandleSignals;
  TyvdSlotWalk walk;
  bool firstBlock = true;
  for (;;) {
    const int64_t got = vcl::FileReadAt(f, at, chunk.data(), chunkSize);
    if (got <= 0) break;
    at += got;
    for (int64_t off = 0; off < got; off += kBlockSize) {
      uint8_t* blk = chunk.data() + off;
      const int64_t bytes = std::min<int64_t>(kBlockSize, got - off);
      if (Progress && Reader->OnYvdIndexing) Reader->OnYvdIndexing();
      // Blocks before the first tab start belong to tab 0, as in the index.
      if (blk[0] == kTabStart || firstBlock) ++tab;
      firstBlock = false;
      ConvertBlockTimes(blk, bytes, [this](uint8_t* p) { Reader->ConvertTimeStamp(p); });
      walk.FeedBytes(blk, bytes, handle);
    }
    if (got < chunkSize) break;
  }
}

void TyvdRoot::GatherTabStatistics(vcl::THandle f) {
  const int threads = PassThreadCount(Reader->PassThreads);
  // When the threaded pass returns false, the sequential one does the whole work.
  if (threads > 1 && GatherInRanges(f, threads)) return;
  GatherSequential(f, nullptr, true);
}

// Fills every signal's statistics in one pass, then turns the raw figures into their final form
// and saves them. If the working file cannot be opened, the statistics stay zeroed and no file is
// written.
void TyvdRoot::BuildSignalTabInfo() {
  const size_t tabs = Tabs.size();
  for (auto& s : Signals) s->TabInfo.assign(tabs, TyvdSignalTabPointInfo{});
  const vcl::THandle f = vcl::FileOpen(WorkingFileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
  if (f == vcl::INVALID_HANDLE_VALUE) return;
  if (Reader->OnYvdIndexingStart)
    Reader->OnYvdIndexingStart(this, "Initializing " + ShortName + "...");
  try {
    GatherTabStatistics(f);
  } catch (...) {
    // The handle is a plain value that no destructor closes, so it is closed here before the
    // exception goes on.
    vcl::FileClose(f);
    throw;
  }
  vcl::FileClose(f);
  if (Reader->OnYvdIndexingEnd) Reader->OnYvdIndexingEnd();
  for (size_t t = 0; t < tabs; ++t)
    for (auto& sig : Signals) {
      TyvdSignalTabPointInfo& p = sig->TabInfo[t];
      if (p.PointCount == 0) {
        p = TyvdSignalTabPointInfo{};
        continue;
      }
      // The absolute times are kept aside, as the fields are overwritten with times relative to
      // the tab. In a tab starting at 1000, points from 1500 to 3500 are stored as 500 and 2500.
      const uint32_t first = p.FirstTime, last = p.LastTime;
      p.FirstTime = first - Tabs[t].FirstTimeStamp;
      p.LastTime = last - Tabs[t].FirstTimeStamp;
      if (p.PointCount == 1) {
        p.ShortestInterval = p.LongestInterval = p.MeanInterval = 0;
      } else {
        p.ShortestInterval /= 1000;
        p.LongestInterval /= 1000;
        // The mean needs no running sum: it is the whole span divided by the gaps between points.
        // Five points over 2000 ticks have four gaps of 500 ticks on average, given in seconds.
        p.MeanInterval = TicksToMs(static_cast<double>(last) - first) / 1000 / (p.PointCount - 1);
      }
    }
  TabInfoFileName = Reader->MakeIndexFileName(this, ".yts");
  // The statistics stay usable in memory when the write fails; the cleared name shows the open
  // sequence that no file backs them.
  if (!WriteSignalTabInfo()) TabInfoFileName.clear();
  UpdateTabDurations();
}

namespace {
// The eleven stored columns of the statistics, in file order, as (offset, width) in the record.
struct Column {
  size_t offset, width;
};
constexpr Column kColumns[] = {
    {offsetof(TyvdSignalTabPointInfo, FirstTime), 4},
    {offsetof(TyvdSignalTabPointInfo, LastTime), 4},
    {offsetof(TyvdSignalTabPointInfo, MinValue), 8},
    {offsetof(TyvdSignalTabPointInfo, MaxValue), 8},
    {offsetof(TyvdSignalTabPointInfo, ShortestInterval), 8},
    {offsetof(TyvdSignalTabPointInfo, LongestInterval), 8},
    {offsetof(TyvdSignalTabPointInfo, MeanInterval), 8},
    {offsetof(TyvdSignalTabPointInfo, PointCount), 4},
    {offsetof(TyvdSignalTabPointInfo, Sum), 8},
    {offsetof(TyvdSignalTabPointInfo, SumOfSquares), 8},
    {offsetof(TyvdSignalTabPointInfo, SumOfSquaredIntervals), 8},
};
// Checks the widths written out here, not the table itself, so a new column has to be added in
// both places and to the record size.
static_assert(4 + 4 + 8 * 5 + 4 + 8 * 3 == kTabInfoRecordSize);
}  // namespace

bool TyvdRoot::WriteSignalTabInfo() {
  const vcl::THandle f = vcl::FileCreate(TabInfoFileName);
  if (f == vcl::INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> out;
  out.reserve(Signals.size() * Tabs.size() * kTabInfoRecordSize);
  // Stored column by column, and within a column by signal, then tab. With 2 signals and 3 tabs
  // FirstTime fills bytes 0 to 23, LastTime 24 to 47, and MinValue starts at 48. Values keep the
  // host's byte order.
  for (const Column& c : kColumns)
    for (const auto& s : Signals)
      for (size_t t = 0; t < Tabs.size(); ++t) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&s->TabInfo[t]) + c.offset;
        out.insert(out.end(), p, p + c.width);
      }
  const bool ok = vcl::FileWrite(f, out.data(), static_cast<int64_t>(out.size())) ==
                  static_cast<int64_t>(out.size());
  vcl::FileClose(f);
  return ok;
}

// Reads a .yts of exactly the root's signal and tab counts; false for any other file.
bool ReadSignalTabInfoFile(TyvdRoot& Root, const std::string& FileName) {
  const int64_t expected =
      static_cast<int64_t>(Root.Signals.size() * Root.Tabs.size()) * kTabInfoRecordSize;
  // Size is the one thing compared: 10 signals and 4 tabs make 40 records of 76 bytes, 3040 in
  // total. A file left incomplete by a failed write is refused here.
  if (vcl::FileSizeByName(FileName) != expected) return false;
  const vcl::THandle f = vcl::FileOpen(FileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
  if (f == vcl::INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> in(static_cast<size_t>(expected));
  const bool ok = vcl::FileRead(f, in.data(), expected) == expected;
  vcl::FileClose(f);
  if (!ok) return false;
  // Reached after the whole file is in memory, so a failed read leaves the signals' present
  // statistics untouched.
  for (auto& s : Root.Signals) s->TabInfo.assign(Root.Tabs.size(), TyvdSignalTabPointInfo{});
  size_t at = 0;
  for (const Column& c : kColumns)
    for (auto& s : Root.Signals)
      for (size_t t = 0; t < Root.Tabs.size(); ++t) {
        std::memcpy(reinterpret_cast<uint8_t*>(&s->TabInfo[t]) + c.offset, in.data() + at, c.width);
        at += c.width;
      }
  return true;
}

// LastTime is relative to the tab's start, so the largest one is the tab's length. Signals without
// points have 0 and do not affect it.
void TyvdRoot::UpdateTabDurations() {
  for (size_t t = 0; t < Tabs.size(); ++t) {
    uint32_t d = 0;
    for (const auto& s : Signals)
      if (t < s->TabInfo.size()) d = std::max(d, s->TabInfo[t].LastTime);
    Tabs[t].Duration = d;
  }
}

// Writes the parts in the order in which the open sequence reads them, so the copy can be opened
// again. The chain stops at the first failed write and leaves Out incomplete. SetFlags is added to
// the stored flags in the copy alone: 0x01 with 0x80 is written as 0x81, while this root keeps
// 0x01.
bool TyvdRoot::WriteHeaderCopy(TdvCacheFileProcessor& Out, uint32_t SetFlags) const {
  if (!FYVS || !FDAQ || !FBroadcast || !FEvents || !FPreTrigger || !FConfiguration) return false;
  const std::string& ident = FYVS->GetRaw();
  const std::vector<uint8_t> daq = FDAQ->Serialize();
  // The size of everything written ahead of the event tables, which WriteTables is given as their
  // position in the new file.
  const int64_t before =
      static_cast<int64_t>(ident.size() + daq.size()) + FBroadcast->GetSerializedSize();
  return Out.Write(ident.data(), static_cast<int32_t>(ident.size())) &&
         Out.Write(daq.data(), static_cast<int32_t>(daq.size())) && FBroadcast->WriteTables(Out) &&
         FEvents->WriteTables(Out, before) && FPreTrigger->Write(Out) &&
         FConfiguration->Write(Out, FConfiguration->Flags | SetFlags);
}
