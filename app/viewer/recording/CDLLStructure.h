// The record tree of a logger's vehicle structure (the logger configuration stored at the start of
// every recording). Fields follow the reading order of the structure; fields that the viewer does
// not interpret are kept under positional names. Fixed-width texts are character arrays of their
// width (zero-padded), texts read with a length are strings. Lists are owned by their record.
#pragma once

#include <array>
#include <deque>
#include <cstdint>
#include <string>
#include <vector>

template <size_t N>
using TFixedText = std::array<char, N>;

// A fixed-width text as a string, blanks and control characters removed at both ends.
template <size_t N>
std::string FixedTextToString(const TFixedText<N>& t) {
  size_t b = 0, e = N;
  while (b < e && static_cast<unsigned char>(t[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(t[e - 1]) <= ' ') --e;
  return std::string(t.data() + b, e - b);
}

// ---------------------------------------------------------------- logged items

struct Tdata_item_info_struct {
  uint8_t info_byte = 0;
  uint8_t version = 0;                   // I
  std::string name;                      // text(35) for I < 5 (untrimmed, zeros kept), else stext
  std::string unit;                      // text(15) for I < 5 (untrimmed, zeros kept), else stext
  std::string description;               // I >= 5
  float p1 = 0, p2 = 0, p3 = 0, p4 = 0;  // conversion coefficients
  uint32_t value_1 = 0, value_2 = 0;
  uint8_t pre_type_byte = 0;  // I > 5; CAN monitor: 6 marks a table-view item
  uint8_t data_type = 0;
  uint8_t item_type = 0;
  uint8_t start_bit = 0;
  uint8_t bit_length = 0;
  uint8_t byte_order = 0;  // bit 0: byte-order flag
  uint16_t info_word = 0;
  uint8_t info_byte_2 = 0;
  uint8_t extra_tag = 0;
  uint8_t extra_version = 0;
  std::array<uint8_t, 3> extra_bytes{};
  uint16_t extra_word = 0;
  uint8_t extra_byte = 0;  // extra version > 1
  uint8_t selector = 0;    // S, I > 1
  uint8_t selector_byte_1 = 0;
  uint8_t selector_version = 0;
  uint8_t selector_byte_2 = 0;
  uint8_t selector_byte_3 = 0;  // selector version >= 2, else S
  uint8_t selector_byte_4 = 0;  // selector version > 2
  uint8_t lookup_table_number = 0;
  uint8_t second_stage_tag = 14;  // 0x0A: two-stage conversion present (I > 6)
  uint8_t second_stage_byte = 0;
  float q1 = 0, q2 = 0, q3 = 0, q4 = 0;
};

struct Tcore_daq_item_struct {
  uint8_t item_byte = 0;
  uint8_t version = 0;
  uint16_t handle = 0;  // item handle
  uint32_t value = 0;
  uint8_t value_byte_count = 0;
  uint8_t item_byte_2 = 0;
  uint8_t byte_offset = 0;
  uint32_t mask = 0;         // V > 1
  uint16_t left_shift = 0;   // V > 1
  uint16_t right_shift = 0;  // V > 1
  uint8_t multiplex = 0;     // V > 4
  std::string item_text;     // V > 4
  Tdata_item_info_struct info;
};

using TItemList = std::vector<Tcore_daq_item_struct>;

// ---------------------------------------------------------------- module communication

struct Tdiag_request_struct {  // 9 bytes
  uint8_t byte_0 = 0, byte_1 = 0;
  uint16_t word = 0;
  std::array<uint8_t, 5> bytes{};
};

struct Tdiag_comm_struct {
  uint8_t version = 0;    // C
  TFixedText<35> name{};  // titles the module's PID and memory-address signals
  uint8_t comm_byte = 0;
  uint8_t mode = 0;  // 2: PID and address frames are 7 bytes long; else 0
  // Tagged form (C > 12).
  uint8_t byte_a = 0, byte_b = 0;
  uint16_t word_a = 0;
  uint8_t address_tag = 0;
  std::array<uint8_t, 3> address_bytes{};
  uint16_t address_word = 0;
  std::array<uint8_t, 2> address_bytes_2{};
  uint8_t mode_tag = 0;
  uint8_t mode_version = 0;
  std::array<uint8_t, 8> mode_block{};
  uint8_t text_tag = 0;
  uint8_t text_byte = 0;
  TFixedText<15> text_1{}, text_2{}, text_3{};
  uint8_t timing_tag = 0;
  uint8_t timing_byte = 0;
  uint32_t timing_1 = 0, timing_2 = 0, timing_3 = 0;
  uint8_t value_tag = 0;
  uint8_t value_byte = 0;
  std::array<uint16_t, 5> values{};
  uint8_t value_byte_2 = 0;
  uint8_t flag_tag = 0;
  std::array<uint8_t, 5> flags{};
  uint8_t request_tag = 0;
  uint8_t request_version = 0;
  uint32_t request_1 = 0, request_2 = 0, request_3 = 0;
  uint8_t request_list_tag = 0;
  uint8_t request_list_byte = 0;
  std::vector<Tdiag_request_struct> requests;
  uint8_t request_byte = 0;
  uint32_t request_4 = 0;
  std::vector<uint32_t> request_values;
  std::array<uint8_t, 7> request_block{};
  uint8_t request_last = 1;  // request group version > 1
  // Old form (C <= 12).
  uint32_t old_1 = 0, old_2 = 0;
  std::array<uint8_t, 6> old_block{};
  std::array<uint8_t, 32> old_bytes{};  // the single bytes of the old form, in reading order
  std::array<uint16_t, 3> old_words{};
  uint32_t old_3 = 0;
  std::vector<uint32_t> old_values;
  std::array<uint8_t, 3> old_triple{{1, 1, 1}};  // C > 2
  uint8_t old_c3 = 15;                           // C > 3
  std::array<uint8_t, 2> old_pair{{1, 1}};       // C > 5
  std::array<uint16_t, 5> old_words_2{};         // C > 11
  uint8_t old_c11 = 0;
  // Both forms.
  TFixedText<35> closing_text{};
  uint8_t closing_byte = 0;  // old form: default 238 below C 8
};

struct Tccp_entry_14_struct {  // 14 bytes
  uint8_t byte_0 = 0, byte_1 = 0;
  uint16_t word = 0;
  std::array<uint8_t, 10> bytes{};
};

struct Tccp_daq_list_struct {
  uint8_t list_byte = 0;
  uint8_t version = 0;  // Q
  TFixedText<35> name{};
  uint8_t byte_1 = 0, byte_2 = 0, byte_3 = 0;
  uint32_t value = 0;
  uint8_t a = 0, b = 0;  // A = 0 is replaced by 15 and B by the running 0, 15, 30 ...
  uint8_t byte_4 = 0;    // Q > 3
};

struct Tccp_comm_struct {
  uint8_t version = 0;    // K
  TFixedText<35> name{};  // titles the module's CCP signals
  uint16_t word_1 = 0;
  uint16_t word_2 = 0;  // a byte below K 7
  uint8_t byte_1 = 0;
  uint8_t byte_2 = 0;  // values above 1 become 0
  uint8_t byte_3 = 0;
  uint32_t value_1 = 0, value_2 = 0;  // K < 14
  uint8_t group1_tag = 0;
  uint8_t group1_byte = 0;
  uint32_t group1_1 = 0, group1_2 = 0;
  uint8_t group2_tag = 14;
  std::array<uint8_t, 3> group2_bytes{};
  uint16_t group2_word = 0;
  std::array<uint8_t, 4> group2_bytes_2{};
  uint32_t group2_value = 0;
  std::vector<Tccp_entry_14_struct> group2_entries;
  uint8_t group3_tag = 14;
  uint8_t group3_byte = 0;
  std::string group3_text_1;
  uint16_t group3_word_1 = 0;
  std::string group3_text_2;
  uint16_t group3_word_2 = 0;
  uint8_t group3_byte_2 = 0;
  std::vector<Tccp_daq_list_struct> daq_lists;
  // The version-chained rows.
  uint8_t row1 = 0, row2 = 0;
  uint8_t row3_byte = 0;
  uint16_t row3_word = 500;
  uint32_t row3_value = 256;
  uint8_t row4 = 0;
  TFixedText<35> row5_text{};
  uint8_t row6 = 0, row7 = 1, row8 = 0;
  uint8_t row9_byte = 0;
  uint32_t row9_value = 0;
  uint8_t row10 = 238;
  TFixedText<35> row11_text{};
  uint8_t tag_a = 0;
  std::array<uint8_t, 4> tag_a_bytes{};
  uint8_t tag_b = 0;
  std::array<uint8_t, 6> tag_b_bytes{};
  uint8_t k12_byte_1 = 0, k12_byte_2 = 0;
  std::string k15_bytes;
  uint8_t k16_byte_1 = 0, k16_byte_2 = 0;
  uint32_t k16_value = 0;
  uint8_t k17_byte_1 = 0, k17_byte_2 = 0;
  std::array<uint8_t, 4> k17_bytes{};
  std::array<std::string, 4> k17_texts;
  uint8_t k18_byte = 0;
  std::string k18_bytes;
};

// ---------------------------------------------------------------- DAQ inputs

struct Tcore_pid_struct {
  uint8_t pid_byte = 0;
  uint8_t version = 0;               // V
  std::array<uint8_t, 2> service{};  // the first is the service byte
  uint16_t word_1 = 0, word_2 = 0;
  uint8_t rate = 4;  // A: the PID's rate code
  uint8_t byte_b = 0;
  uint8_t byte_c = 2;
  TItemList items;
};

struct Tcore_Address_struct {
  uint8_t address_byte = 0;
  uint8_t version = 0;  // V
  uint8_t byte_1 = 0;
  uint32_t address = 0;
  uint16_t word = 0;
  uint8_t rate = 0;    // the rate code; V = 1: stored increased by 2
  uint8_t byte_b = 0;  // V > 2
  uint8_t byte_c = 2;  // V > 2
  uint32_t mask = 0;   // V < 4: copied into every item
  uint16_t left_shift = 0, right_shift = 0;
  TItemList items;
};

struct Tdiag_daq_monitor_struct {
  std::array<uint8_t, 3> bytes{};
  uint16_t word_1 = 0, word_2 = 0;
  std::vector<Tcore_pid_struct> pids;
  std::array<uint8_t, 4> pid_block{};
  uint8_t address_byte = 0;
  uint8_t address_version = 0;  // Y
  uint16_t address_word_1 = 0, address_word_2 = 0;
  std::array<uint8_t, 4> address_block_1{};
  std::array<uint8_t, 5> address_block_2{};
  std::vector<Tcore_Address_struct> addresses;
  std::array<uint8_t, 4> closing{};
};

struct Tcore_ccp_struct {
  uint8_t ccp_byte = 0;
  uint8_t version = 0;
  uint8_t byte_1 = 0;
  uint32_t address = 0;
  uint16_t word = 0;
  uint8_t rate = 0;
  uint32_t mask = 0;  // V < 2: copied into every item
  uint16_t left_shift = 0, right_shift = 0;
  TItemList items;
};

struct Tccp_daq_monitor_struct {
  uint8_t byte_1 = 0, byte_2 = 0;
  uint8_t version = 0;  // X
  uint16_t word_1 = 0, word_2 = 0;
  std::vector<Tcore_ccp_struct> entries;
  std::array<uint8_t, 4> closing{};
};

struct Tflex_box_list_struct {
  uint8_t box_byte = 0;
  uint16_t word_1 = 0, word_2 = 0;
  std::array<uint8_t, 4> bytes{};  // the last is the text length
  std::string text;
};

struct Tcore_monitor_struct {
  uint8_t version = 0;  // M
  uint8_t kind = 0;     // M > 3: 0 CAN message, 1 FlexRay, other
  uint8_t kind_byte = 0;
  std::array<uint8_t, 4> group_bytes{};           // leading single bytes of the kind's group
  uint32_t type_word = 0;                         // 0 for kinds other than CAN messages
  uint32_t can_id = 0;                            // 0 for kinds other than CAN messages
  uint32_t other_value_1 = 0, other_value_2 = 0;  // the two u32 of kinds other than 0 and 1
  uint8_t id_byte = 0;
  std::array<uint8_t, 8> block{};
  uint8_t frame_format = 0;
  uint8_t transport = 0;   // kind 0: byte after the frame format; other kinds: first byte
  uint8_t group_last = 0;  // kind 0 / 1: byte read when M > 4
  uint8_t box_version = 0;
  std::vector<Tflex_box_list_struct> boxes;
  uint8_t common_byte = 0;
  uint16_t common_word = 0;
  uint8_t rate = 0;     // the byte after the common u16
  uint8_t byte_m1 = 0;  // M > 1 (old form default 1)
  uint8_t byte_m2 = 0;  // M > 2
  TItemList items;
};

struct Tmonitor_remote_list_struct {
  uint8_t group_byte = 0;  // the byte before the list
  uint8_t list_byte_1 = 0, list_byte_2 = 0;
  uint16_t word_1 = 0, word_2 = 0;
  std::vector<Tcore_monitor_struct> messages;
  std::array<uint8_t, 4> closing{};
};

struct Tcore_inst_struct {
  uint8_t inst_byte = 0;
  uint8_t version = 0;
  uint16_t word_1 = 0, word_2 = 0;  // word_2: V > 2
  TItemList items;
};

struct Tinst_daq_monitor_struct {
  std::array<uint8_t, 3> bytes{};
  uint16_t word_1 = 0, word_2 = 0;
  std::vector<Tcore_inst_struct> channels;
  std::array<uint8_t, 4> closing{};
};

struct Tcore_gps_struct {
  uint8_t gps_byte = 0, byte_2 = 0;
  uint16_t word = 0;
  TItemList items;
};

struct TGPS_daq_monitor_struct {
  uint8_t byte_1 = 0, byte_2 = 0;
  uint8_t version = 0;              // G; above 1, entry j carries GPS value j
  uint16_t word_1 = 0, word_2 = 0;  // G < 2
  uint8_t setting_1 = 255, setting_2 = 255, setting_3 = 1, setting_4 = 255;
  uint16_t setting_word = 0x80F5;
  std::vector<Tcore_gps_struct> entries;
  std::array<uint8_t, 4> closing{};
};

struct Tcore_dig_struct {
  uint8_t dig_byte = 0;
  uint8_t version = 0;  // W
  uint16_t word_1 = 0;
  uint16_t word_2 = 0, word_3 = 0;  // W > 2
  uint8_t byte_2 = 0;               // W > 2
  TItemList items;
};

struct Tdig_daq_monitor_struct {
  uint8_t version = 0;
  uint16_t word_1 = 0, word_2 = 0;  // V > 1
  uint8_t byte_1 = 0, byte_2 = 0;
  uint16_t word_3 = 0, word_4 = 0;
  std::vector<Tcore_dig_struct> inputs;
  std::array<uint8_t, 4> closing{};
};

// An address or PID of a one-shot list: leading bytes, then 4 bytes of which the first is the rate
// code and the last the item count.
struct Tevent_list_entry_struct {
  std::array<uint8_t, 4> lead{};    // address: 3 bytes used; PID: 1 + 3 bytes
  uint32_t address = 0;             // addresses only
  uint16_t word_1 = 0, word_2 = 0;  // address: word_1; PID: both
  std::array<uint8_t, 4> bytes{};
  TItemList items;
};

struct Taddress_remote_list_event_daq_struct {
  uint8_t list_byte = 0;
  uint8_t version = 0;    // L
  TFixedText<35> name{};  // "OneShotList" + number when empty
  uint8_t list_number = 0;
  uint8_t byte_1 = 238;  // L > 4
  uint8_t byte_2 = 0;
  uint8_t mode = 0;     // values above 2 become 1
  uint32_t period = 0;  // below 500 or above 1,200,000 becomes 1,000
  uint8_t byte_3 = 0;
  std::vector<Tevent_list_entry_struct> addresses;
  std::vector<Tevent_list_entry_struct> pids;  // L > 2
};

struct Tdaq_output_struct {  // 8 bytes
  uint8_t byte_0 = 0, byte_1 = 0, byte_2 = 0;
  uint32_t value = 0;
  uint8_t byte_3 = 0;
};

struct Tdaq_output_entry_struct {  // 3 bytes
  uint8_t byte_0 = 0, byte_1 = 0, byte_2 = 0;
};

// ---------------------------------------------------------------- module

struct Tprotocol_group_struct {  // a tagged group of a byte, a 35-character name and 4 bytes
  uint8_t tag = 0;
  uint8_t group_byte = 0;
  TFixedText<35> name{};
  uint8_t byte_2 = 0;  // protocol group 5 only
  std::array<uint8_t, 4> bytes{};
};

struct Tcan_monitor_group_struct {
  uint8_t tag = 0;
  uint8_t version = 0;    // R
  TFixedText<35> name{};  // titles the module's CAN and LIN monitor signals
  uint8_t byte_1 = 0, byte_2 = 0, byte_3 = 0;
  std::array<uint8_t, 4> bytes{};
};

struct Tmodule_struct {
  uint8_t module_byte = 0;  // 0xE0: the virtual module of imported signals
  uint8_t module_byte_2 = 0;
  TFixedText<35> name{};
  uint8_t protocols_tag = 0;
  std::array<uint8_t, 3> protocol_bytes{};  // the third is P
  uint8_t diag_comm_tag = 0;
  Tdiag_comm_struct diag_comm;
  uint8_t ccp_comm_tag = 0;
  Tccp_comm_struct ccp_comm;
  Tcan_monitor_group_struct can_monitor_group;
  Tprotocol_group_struct inst_group, gps_group, dig_group, protocol_group_5;
  uint8_t daq_input_tag = 0;
  uint8_t daq_input_version = 0;  // D
  uint8_t diag_monitor_tag = 0;
  Tdiag_daq_monitor_struct diag_monitor;
  uint8_t ccp_monitor_tag = 0;
  Tccp_daq_monitor_struct ccp_monitor;
  uint8_t can_monitor_tag = 0;
  Tmonitor_remote_list_struct can_monitor;
  uint8_t inst_tag = 0;
  Tinst_daq_monitor_struct inst_monitor;
  uint8_t gps_tag = 0;
  TGPS_daq_monitor_struct gps_monitor;
  uint8_t dig_tag = 0;
  Tdig_daq_monitor_struct dig_monitor;
  uint8_t lin_monitor_tag = 0;
  Tmonitor_remote_list_struct lin_monitor;
  std::vector<Taddress_remote_list_event_daq_struct> one_shot_lists;
  uint8_t daq_output_tag = 0;
  uint8_t daq_output_version = 0;  // O
  uint8_t daq_output_mode = 1;
  std::vector<Tdaq_output_struct> outputs;
  std::vector<Tdaq_output_entry_struct> output_entries;
  uint8_t bus_number = 0;  // the bus the module is on
};

// ---------------------------------------------------------------- buses

struct Tbus_struct {
  uint8_t bus_byte_0 = 0;
  uint8_t version = 0;   // W
  uint8_t bus_type = 0;  // ordinal of the recording's bus type
  uint8_t network_tag = 0;
  uint8_t network_byte = 0;
  std::array<uint32_t, 20> network_values{};
  uint8_t can_tag = 0;
  std::array<uint8_t, 6> can_bytes{};  // the first is the settings version C
  uint16_t can_word = 0;
  uint8_t can_c1_byte = 0;      // C > 1
  uint32_t can_c2_value_1 = 0;  // C > 2
  uint8_t can_c2_byte = 0;
  uint32_t can_c2_value_2 = 5000000;
  uint8_t can_c4_byte_1 = 0, can_c4_byte_2 = 0;  // C > 4
  uint32_t can_c4_value_1 = 0;
  uint8_t can_c4_byte_3 = 0;
  std::array<uint8_t, 8> can_c4_block_1{};
  uint8_t can_c4_byte_4 = 0;
  uint16_t can_c4_word_1 = 0;
  uint32_t can_c4_value_2 = 0;
  uint8_t can_c4_byte_5 = 0;
  std::array<uint8_t, 8> can_c4_block_2{};
  uint16_t can_c4_word_2 = 0;
  uint8_t timing_tag = 0;
  std::array<uint8_t, 3> timing_bytes{};
  std::array<uint16_t, 3> timing_words{};
  uint8_t channel_tag = 0;
  std::array<uint8_t, 3> channel_bytes{};  // the first is the group version
  uint16_t channel_word = 0;
  uint8_t channel_byte = 0;
  uint8_t channel_last = 2;  // group version > 1
  uint8_t pair_tag = 0;
  uint8_t pair_1 = 0, pair_2 = 0;
  uint8_t count_tag = 0;
  uint8_t count_version = 0;  // Q
  uint16_t count_word = 0;    // Q > 2 (0 read as 1); Q <= 2: one byte
  uint8_t count_byte_1 = 3;   // Q > 2
  uint8_t count_byte_2 = 0;   // Q > 3
  uint8_t text_tag = 0;
  std::array<uint8_t, 3> text_bytes{};
  TFixedText<15> text_1{}, text_2{}, text_3{};
  uint8_t text_byte = 0;
  TFixedText<15> text_4{}, text_5{};
  uint8_t flag_tag = 0;
  uint8_t flag = 0;
  // Old form (W <= 2).
  std::array<uint8_t, 5> old_block{};
  uint16_t old_word_1 = 0;
  uint8_t old_byte_1 = 0, old_byte_2 = 0;
  std::array<uint16_t, 3> old_words{};
  uint8_t old_byte_3 = 0, old_byte_4 = 0;
  uint16_t old_word_2 = 0;
  uint8_t old_byte_5 = 0;
  uint8_t old_byte_6 = 0;  // kept when W > 1
  std::array<uint8_t, 3> old_triple{};
  std::array<uint32_t, 4> old_values{};
  uint8_t bus_byte_z = 0;
  uint8_t bus_number = 0;  // the number by which items refer to this bus
  uint16_t bus_word = 0;
};

struct Tbus_hdr_struct {
  uint8_t version = 0;
  std::vector<Tbus_struct> buses;
};

// ---------------------------------------------------------------- logger header and events

struct Tlogger_entry_struct {  // 104 bytes
  uint8_t entry_byte = 0;
  uint8_t version = 0;  // Y
  std::array<uint8_t, 70> block{};
  uint8_t byte_1 = 0;
  uint16_t word = 0;
  uint8_t byte_2 = 0;
  uint32_t value_1 = 0, value_2 = 0;
  uint32_t value_3 = 0;                        // Y > 1
  uint8_t byte_3 = 0, byte_4 = 0, byte_5 = 0;  // Y > 1
  int32_t value_4 = 0;                         // 0 is stored as -1
  uint8_t byte_6 = 0;
  std::array<uint8_t, 8> block_2{};
};

struct Tevent_struct {
  uint8_t event_byte = 0;
  uint8_t version = 0;  // E
  TFixedText<35> name{};
  uint8_t event_number = 0;
  uint8_t byte_1 = 0, byte_2 = 0;
  uint8_t condition = 0;  // E > 4
  uint8_t trigger_type = 0;
  uint8_t byte_3 = 0;
  uint8_t byte_4 = 0;  // E > 4
  uint8_t log_mode = 0;
  uint16_t word = 0;            // E > 3
  uint16_t duration_index = 0;  // below E 6 a value other than 0 is increased by 3
  uint16_t trigger_value = 0;
  uint8_t byte_5 = 0, byte_6 = 0;    // E >= 2
  uint8_t trigger_action = 0;        // E > 2; below that derived from the log mode
  uint8_t byte_7 = 0;                // E > 6
  uint8_t byte_8 = 0;                // E > 7
  uint8_t byte_9 = 0, byte_10 = 0;   // E > 8
  uint8_t byte_11 = 0, byte_12 = 0;  // E > 9
};

struct Tlogger_hdr_struct {
  uint8_t version = 0;  // X
  std::vector<Tlogger_entry_struct> entries;
  std::vector<Tevent_struct> events;
  uint8_t logger_type = 0;   // 0 standard, 1 complex, 2 compact
  uint8_t logging_mode = 0;  // 0 standard, 1 compressed
  std::array<uint8_t, 8> block{};
};

// ---------------------------------------------------------------- logger information

struct Talarm_struct {
  uint8_t tag = 0;
  uint8_t alarm_byte = 0;
  uint8_t enable = 0;
  uint8_t year = 0;  // minus 2000
  uint8_t month = 0, day = 0;
  uint8_t byte_2 = 0;
  uint8_t hour = 0, minute = 0, second = 0;
};

struct Tlookup_table_struct {
  uint8_t table_byte = 0;
  uint8_t version = 0;
  TFixedText<35> name{};
  uint8_t mode = 0;  // 1 nearest point, other values interpolation
  std::array<TFixedText<35>, 4> texts{};
  uint8_t table_number = 0;
  std::vector<float> inputs;
  std::vector<float> outputs;
  std::array<uint8_t, 2> closing{};
};

struct Tlunvar_info_struct {
  uint8_t version = 0;  // I
  uint8_t info_byte = 0;
  uint16_t info_word = 0;
  Talarm_struct alarm_1, alarm_2;
  uint8_t tables_tag = 0;
  uint8_t table_version = 0;
  std::vector<Tlookup_table_struct> tables;
  std::array<uint8_t, 2> tables_closing{};
  uint16_t old_word = 0;  // I < 2
  std::array<uint8_t, 12> old_block{};
  uint8_t byte_1 = 0;  // I >= 2
  uint16_t word_1 = 0;
  uint8_t byte_2 = 0;
  uint16_t word_2 = 0, word_3 = 0;
  uint32_t value_1 = 0, value_2 = 0;  // I > 2
  uint8_t byte_3 = 0;                 // I > 3
  uint8_t code_tag = 0;               // I > 4
  uint8_t code_byte = 0;
  std::array<std::array<char, 4>, 5> codes{
      {{'C', '1', 0, 0}, {'V', 'R', 0, 0}, {'I', '0', 0, 0}, {'G', 'P', 0, 0}, {'C', '0', 0, 0}}};
  uint16_t time_stamp_tick = 0;  // microseconds per data-slot tick; 0 means 1,000
};

// ---------------------------------------------------------------- periodic message groups

struct Tdiag_usr_msg_timer_structure {
  uint8_t timer_byte = 0;
  uint8_t version = 0;  // T
  std::array<uint8_t, 2> bytes{};
  uint32_t value_1 = 0, value_2 = 0;
  uint16_t word_1 = 0, word_2 = 0;
  std::string message;  // the message bytes
  uint8_t last = 1;     // T > 1
};

struct Tdiag_usr_periodic_msg_groups_structure {
  uint8_t group_byte = 0;
  uint8_t version = 0;  // G
  uint8_t byte_1 = 0;
  uint8_t byte_2 = 0;  // G > 1
  uint8_t byte_3 = 0;
  uint32_t value_1 = 0;
  uint8_t byte_4 = 0, byte_5 = 0;
  uint32_t value_2 = 0, value_3 = 0;
  std::vector<Tdiag_usr_msg_timer_structure> timers;
  std::array<uint8_t, 4> closing{};
};

// ---------------------------------------------------------------- root

struct Tvehicle_info_struct {
  uint8_t info_byte = 0;
  uint8_t version = 0;  // V
  std::array<uint8_t, 6> block{};
  TFixedText<25> text_a{};
  TFixedText<35> name{};  // the vehicle name
  TFixedText<17> vin{};   // the vehicle VIN
  TFixedText<20> text_b{}, text_c{};
  std::array<uint8_t, 10> block_2{};  // V > 1
  std::string text_d;                 // V > 2
  std::string text_e;                 // V > 3
};

struct Ttarget_vehicle_struct {
  uint8_t identification = 0;  // 0x0A (16-bit length) or 0x0B (32-bit length)
  uint32_t length = 0;         // L
  uint8_t format_version = 0;  // F
  std::array<uint8_t, 10> header_1{};
  std::array<uint8_t, 6> header_2{};
  std::array<uint8_t, 6> header_3{};
  uint16_t structure_version = 0;
  Tvehicle_info_struct vehicle;
  uint8_t bus_list_tag = 0;
  Tbus_hdr_struct bus_hdr;
  // A deque: appending a module (the virtual module) keeps the signals' references into the
  // modules before it valid.
  std::deque<Tmodule_struct> modules;
  uint8_t logger_hdr_tag = 0;
  Tlogger_hdr_struct logger_hdr;
  uint8_t logger_info_tag = 0;
  Tlunvar_info_struct lunvar_info;
  std::vector<Tdiag_usr_periodic_msg_groups_structure> periodic_groups;
  uint8_t periodic_group_count = 0;
  uint8_t setting_a = 0, setting_b = 0, setting_c = 0, setting_d = 0;
  uint8_t setting_e = 3;
  uint32_t setting_f = 1616;
  uint32_t setting_g = 1;
  uint8_t setting_h = 0;
  uint32_t check_value = 0;
};
