// Parser of a logger's vehicle structure: big-endian fields, read in order, with version-dependent
// presence and defaults, checked against the check value at its end. Every read is bounded by the
// bytes handed in; a read past them makes the parse fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vcl/System.h"
#include "viewer/recording/CDLLStructure.h"

// The check value of one byte and the 32-bit sum of those of a byte range.
uint32_t ByteCrc32(uint8_t Value);
uint32_t SumByteCrcs(const void* Data, size_t Count);

// Name and unit of an item; a 35-character name continues in the unit text when that starts with
// a zero byte.
void GetItemNameAndUnit(const Tdata_item_info_struct& Info, std::string& Name, std::string& Unit);

// Handles of the other items of the memory address or CCP entry whose items include Handle.
bool GetGroupHandles(const Ttarget_vehicle_struct& Structure, uint16_t Handle,
                     std::vector<uint16_t>& Handles);

class TYVSFunctions : public vcl::TObject {
 public:
  TYVSFunctions() = default;
  ~TYVSFunctions() override = default;

  // True when Data (from the identification byte on) is a complete structure whose check value
  // matches. Structure is reset first; on failure it holds what was read up to the failure.
  bool ParseStructure(Ttarget_vehicle_struct& Structure, const std::string& Data);
  static void ClearStructure(Ttarget_vehicle_struct& Structure);

  // Reads at the read position, which advances; past the end they raise (caught by the parse).
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint32_t ReadLongWord();
  std::string ReadText(size_t Count);  // trimmed

 protected:
  uint32_t FPosition = 0;
  std::string FData;
  std::vector<std::string> FList;  // cleared at every parse

 private:
  float ReadSingle();
  void Skip(size_t Count);
  std::string ReadRaw(size_t Count);
  std::string ReadShortString();  // byte length + characters
  template <size_t N>
  void ReadFixed(TFixedText<N>& Text) {
    std::memcpy(Text.data(), Take(N), N);
  }
  template <size_t N>
  void ReadFixedTrimmed(TFixedText<N>& Text) {  // trimmed, zero-padded
    const std::string s = ReadText(N);
    Text.fill(0);
    std::memcpy(Text.data(), s.data(), s.size());
  }
  template <size_t N>
  void ReadBytes(std::array<uint8_t, N>& Bytes) {
    std::memcpy(Bytes.data(), Take(N), N);
  }
  const char* Take(size_t Count);  // bounds check, then the address of the next Count bytes

  bool ReadRoot(Ttarget_vehicle_struct& S);  // false for a version the viewer cannot read
  void ReadVehicleInfo(Tvehicle_info_struct& V);
  void ReadBus(Tbus_struct& B);
  void ReadLoggerHeader(Tlogger_hdr_struct& H);
  void ReadLoggerEntry(Tlogger_entry_struct& E);
  void ReadEvent(Tevent_struct& E);
  void ReadLunvarInfo(Tlunvar_info_struct& I);
  void ReadAlarm(Talarm_struct& A);
  void ReadLookupTable(Tlookup_table_struct& T);
  void ReadPeriodicGroup(Tdiag_usr_periodic_msg_groups_structure& G);
  void ReadTimer(Tdiag_usr_msg_timer_structure& T);

  void ReadModule(Tmodule_struct& M);
  void ReadDiagComm(Tdiag_comm_struct& C);
  void ReadCcpComm(Tccp_comm_struct& C);
  void ReadProtocolGroup(Tprotocol_group_struct& G, bool WithByte);
  void ReadDiagMonitor(Tdiag_daq_monitor_struct& D);
  void ReadPid(Tcore_pid_struct& P);
  void ReadAddress(Tcore_Address_struct& A);
  void ReadCcpMonitor(Tccp_daq_monitor_struct& C);
  void ReadCcpEntry(Tcore_ccp_struct& E);
  void ReadMonitorList(Tmonitor_remote_list_struct& L);
  void ReadMonitorEntry(Tcore_monitor_struct& E);
  void ReadInstMonitor(Tinst_daq_monitor_struct& I);
  void ReadGpsMonitor(TGPS_daq_monitor_struct& G);
  void ReadDigMonitor(Tdig_daq_monitor_struct& D);
  void ReadOneShotList(Taddress_remote_list_event_daq_struct& L);
  void ReadItems(TItemList& Items, size_t Count);
  void ReadItem(Tcore_daq_item_struct& Item);
  void ReadItemInfo(Tdata_item_info_struct& Info);
};
