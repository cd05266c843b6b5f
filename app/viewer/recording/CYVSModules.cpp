// The module records of a vehicle structure and the items they log; part of TYVSFunctions.
#include <cstring>
#include <string>

#include "viewer/recording/CYVSFunctions.h"

namespace {
// Decodes one module record of a vehicle structure by reading big-endian fields strictly in stored
// order through the shared read position. ReadModule drives the parse: it reads a tag byte before
// an optional section and descends into that section when the tag equals kTag; any other value
// means that the section takes no further bytes. Version bytes inside the records decide which
// fields exist, so one read too many or too few shifts everything after it. The monitor readers
// end in ReadItems, which builds the logged items, and several steps then convert values from
// older versions to the newer meaning. A read past the end raises, which leaves the records filled
// so far in place.
constexpr uint8_t kTag = 0x0A;

template <size_t N>
std::string Trimmed(const TFixedText<N>& t) {
  return FixedTextToString(t);
}

template <size_t N>
void Store(TFixedText<N>& t, const std::string& s) {
  t.fill(0);
  std::memcpy(t.data(), s.data(), s.size() < N ? s.size() : N);
}

// The mask and shifts stored with an older address or CCP entry hold for all of its items.
void CopyMaskAndShifts(TItemList& items, uint32_t mask, uint16_t left, uint16_t right) {
  for (auto& item : items) {
    item.mask = mask;
    item.left_shift = left;
    item.right_shift = right;
  }
}
}  // namespace

// The three main sections (protocols, DAQ inputs, DAQ outputs) are independently optional, but
// their order is fixed. Absent sections leave their fields as they were before the call.
void TYVSFunctions::ReadModule(Tmodule_struct& M) {
  M.module_byte = ReadByte();
  M.module_byte_2 = ReadByte();
  ReadFixed(M.name);
  M.protocols_tag = ReadByte();
  if (M.protocols_tag == kTag) {
    ReadBytes(M.protocol_bytes);
    // The third protocol byte serves as the version of this section: above 1, a fifth protocol
    // group follows the others.
    const uint8_t P = M.protocol_bytes[2];
    M.diag_comm_tag = ReadByte();
    if (M.diag_comm_tag == kTag) ReadDiagComm(M.diag_comm);
    M.ccp_comm_tag = ReadByte();
    if (M.ccp_comm_tag == kTag) ReadCcpComm(M.ccp_comm);
    // Read here and not through ReadProtocolGroup because its byte after the tag is a version that
    // adds fields: two bytes from version 2 and a third from version 3.
    auto& g = M.can_monitor_group;
    g.tag = ReadByte();
    if (g.tag == kTag) {
      g.version = ReadByte();
      ReadFixed(g.name);
      if (g.version > 1) {
        g.byte_1 = ReadByte();
        g.byte_2 = ReadByte();
      }
      if (g.version > 2) g.byte_3 = ReadByte();
      ReadBytes(g.bytes);
    }
    ReadProtocolGroup(M.inst_group, false);
    ReadProtocolGroup(M.gps_group, false);
    ReadProtocolGroup(M.dig_group, false);
    if (P > 1) ReadProtocolGroup(M.protocol_group_5, true);
  }
  M.daq_input_tag = ReadByte();
  if (M.daq_input_tag == kTag) {
    M.daq_input_version = ReadByte();
    const uint8_t D = M.daq_input_version;
    M.diag_monitor_tag = ReadByte();
    if (M.diag_monitor_tag == kTag) ReadDiagMonitor(M.diag_monitor);
    M.ccp_monitor_tag = ReadByte();
    if (M.ccp_monitor_tag == kTag) ReadCcpMonitor(M.ccp_monitor);
    M.can_monitor_tag = ReadByte();
    if (M.can_monitor_tag == kTag) {
      // The group byte belongs to the caller's part of the record; ReadMonitorList starts after
      // it, for the CAN and the LIN list alike.
      M.can_monitor.group_byte = ReadByte();
      ReadMonitorList(M.can_monitor);
    }
    M.inst_tag = ReadByte();
    if (M.inst_tag == kTag) ReadInstMonitor(M.inst_monitor);
    M.gps_tag = ReadByte();
    if (M.gps_tag == kTag) ReadGpsMonitor(M.gps_monitor);
    M.dig_tag = ReadByte();
    if (M.dig_tag == kTag) ReadDigMonitor(M.dig_monitor);
    // The LIN list was added in version 3 but is stored before the one-shot lists of version 2, so
    // this test has to come first. Version 2 goes straight to the one-shot count, and version 3
    // reads both.
    if (D > 2) {
      M.lin_monitor_tag = ReadByte();
      if (M.lin_monitor_tag == kTag) {
        M.lin_monitor.group_byte = ReadByte();
        ReadMonitorList(M.lin_monitor);
      }
    }
    if (D > 1) {
      const uint8_t n = ReadByte();
      for (uint8_t i = 0; i < n; ++i) ReadOneShotList(M.one_shot_lists.emplace_back());
    }
  }
  M.daq_output_tag = ReadByte();
  if (M.daq_output_tag == kTag) {
    M.daq_output_version = ReadByte();
    const uint8_t O = M.daq_output_version;
    if (O > 2) {
      M.daq_output_mode = ReadByte();
      // Output versions 3 and 4 number modes 1 and 2 the other way round: 3 - 1 gives 2 and 3 - 2
      // gives 1. Other modes, and those from version 5 on, stay as stored.
      if (O < 5 && (M.daq_output_mode == 1 || M.daq_output_mode == 2))
        M.daq_output_mode = static_cast<uint8_t>(3 - M.daq_output_mode);
    }
    const uint8_t outputs = ReadByte();
    for (uint8_t i = 0; i < outputs; ++i) {
      auto& o = M.outputs.emplace_back();
      o.byte_0 = ReadByte();
      o.byte_1 = ReadByte();
      o.byte_2 = ReadByte();
      o.value = ReadLongWord();
      o.byte_3 = ReadByte();
    }
    if (O > 3) {
      const uint8_t n = ReadByte();
      for (uint8_t i = 0; i < n; ++i) {
        auto& e = M.output_entries.emplace_back();
        e.byte_0 = ReadByte();
        e.byte_1 = ReadByte();
        e.byte_2 = ReadByte();
        // Entries whose byte_1 is 0 or 1 hold byte_2 one lower than the value kept here: a stored
        // 4 becomes 5. The sum is cut to a byte, so 255 becomes 0.
        if (e.byte_1 < 2) e.byte_2 = static_cast<uint8_t>(e.byte_2 + 1);
      }
    }
  }
  // Stored after the optional sections and read even when all of them are absent.
  M.bus_number = ReadByte();
}

// WithByte tells of one extra byte between name and block, which ReadModule expects in the fifth
// group alone. Without the tag, nothing but the tag byte is consumed.
void TYVSFunctions::ReadProtocolGroup(Tprotocol_group_struct& G, bool WithByte) {
  G.tag = ReadByte();
  if (G.tag != kTag) return;
  G.group_byte = ReadByte();
  ReadFixed(G.name);
  if (WithByte) G.byte_2 = ReadByte();
  ReadBytes(G.bytes);
}

// ---------------------------------------------------------------- communication settings

void TYVSFunctions::ReadDiagComm(Tdiag_comm_struct& C) {
  C.version = ReadByte();
  const uint8_t V = C.version;
  ReadFixed(C.name);
  C.comm_byte = ReadByte();
  // Shared by both layouts: a count byte, then that many requests. A count of 0 adds nothing.
  auto read9 = [this](std::vector<Tdiag_request_struct>& list) {
    const uint8_t n = ReadByte();
    for (uint8_t i = 0; i < n; ++i) {
      // The reference holds until the next emplace_back, which may move the vector's elements, so
      // a request is filled completely before another is added.
      auto& r = list.emplace_back();
      r.byte_0 = ReadByte();
      r.byte_1 = ReadByte();
      r.word = ReadWord();
      ReadBytes(r.bytes);
    }
  };
  auto readValues = [this](std::vector<uint32_t>& list) {
    const uint8_t n = ReadByte();
    for (uint8_t i = 0; i < n; ++i) list.push_back(ReadLongWord());
  };

  if (V > 12) {
    C.byte_a = ReadByte();
    C.byte_b = ReadByte();
    C.word_a = ReadWord();
    C.address_tag = ReadByte();
    if (C.address_tag == kTag) {
      ReadBytes(C.address_bytes);
      C.address_word = ReadWord();
      ReadBytes(C.address_bytes_2);
    }
    C.mode_tag = ReadByte();
    if (C.mode_tag == kTag) {
      C.mode_version = ReadByte();
      C.mode = ReadByte();
      // From mode version 2 on, 2 is the one nonzero mode kept; a stored 1 or 3 becomes 0. Mode
      // version 1 keeps its value unchanged.
      if (C.mode_version > 1 && C.mode != 2) C.mode = 0;
      ReadBytes(C.mode_block);
    }
    C.text_tag = ReadByte();
    if (C.text_tag == kTag) {
      C.text_byte = ReadByte();
      // The three texts are trimmed and zero-padded while being stored, unlike the names, which
      // keep their raw bytes.
      ReadFixedTrimmed(C.text_1);
      ReadFixedTrimmed(C.text_2);
      ReadFixedTrimmed(C.text_3);
    }
    C.timing_tag = ReadByte();
    if (C.timing_tag == kTag) {
      C.timing_byte = ReadByte();
      C.timing_1 = ReadLongWord();
      C.timing_2 = ReadLongWord();
      C.timing_3 = ReadLongWord();
    }
    C.value_tag = ReadByte();
    if (C.value_tag == kTag) {
      C.value_byte = ReadByte();
      for (auto& v : C.values) v = ReadWord();
      C.value_byte_2 = ReadByte();
    }
    C.flag_tag = ReadByte();
    if (C.flag_tag == kTag) ReadBytes(C.flags);
    C.request_tag = ReadByte();
    if (C.request_tag == kTag) {
      C.request_version = ReadByte();
      C.request_1 = ReadLongWord();
      C.request_2 = ReadLongWord();
      C.request_3 = ReadLongWord();
      C.request_list_tag = ReadByte();
      if (C.request_list_tag == kTag) {
        C.request_list_byte = ReadByte();
        read9(C.requests);
      }
      C.request_byte = ReadByte();
      C.request_4 = ReadLongWord();
      readValues(C.request_values);
      ReadBytes(C.request_block);
      if (C.request_version > 1) C.request_last = ReadByte();
    }
    ReadFixed(C.closing_text);
    C.closing_byte = ReadByte();
    return;
  }

  // Old form.
  C.closing_byte = 238;
  C.old_1 = ReadLongWord();
  C.old_2 = ReadLongWord();
  // Versions up to 6 have four bytes in place of the request list; they are stepped over so that
  // the fields behind them line up.
  if (V > 6) {
    C.request_list_tag = ReadByte();
    if (C.request_list_tag == kTag) {
      C.request_list_byte = ReadByte();
      read9(C.requests);
    }
  } else {
    Skip(4);
  }
  // The single bytes of the old form are gathered in one array through the running index k. A byte
  // that a version lacks still takes its place as 0, so an index means the same field in every old
  // version: the byte after the first optional one is at index 2 whether or not version 11 was
  // reached.
  auto& b = C.old_bytes;
  size_t k = 0;
  ReadBytes(C.old_block);
  b[k++] = ReadByte();
  b[k++] = V > 10 ? ReadByte() : 0;
  b[k++] = ReadByte();
  b[k++] = ReadByte();
  C.mode = ReadByte();
  // The old form has no mode version, so the reduction to 0 or 2 applies to all of its versions.
  if (C.mode != 2) C.mode = 0;
  b[k++] = ReadByte();
  b[k++] = V > 9 ? ReadByte() : 0;
  C.old_words[0] = ReadWord();
  for (int i = 0; i < 4; ++i) b[k++] = ReadByte();
  C.old_words[1] = ReadWord();
  for (int i = 0; i < 3; ++i) b[k++] = ReadByte();
  C.old_3 = ReadLongWord();
  readValues(C.old_values);
  // By now k is 13: four bytes, two around the version 10 test, then four and three. Version 1
  // leaves that place untouched.
  if (V > 1) b[k++] = ReadByte();
  if (V > 2) ReadBytes(C.old_triple);
  if (V > 3) C.old_c3 = ReadByte();
  if (V > 4) ReadFixed(C.closing_text);
  if (V > 5) ReadBytes(C.old_pair);
  if (V > 7) C.closing_byte = ReadByte();
  // Version 12, the last of the old form, adds these fields; higher versions have returned
  // already.
  if (V > 11) {
    for (auto& w : C.old_words_2) w = ReadWord();
    C.old_c11 = ReadByte();
  }
  // Old records up to version 5 end with bytes that are not kept. They must be consumed, or
  // ReadModule would take one of them for the tag of the CCP settings. Version 1 skips 4, while
  // version 2 has read one more byte and skips 3.
  if (V == 1)
    Skip(4);
  else if (V == 2 || V == 3)
    Skip(3);
  else if (V == 4 || V == 5)
    Skip(2);
}

// The version read first governs nearly all of the layout. Unlike ReadDiagComm there is no early
// return: the blocks for newer versions are appended one after another.
void TYVSFunctions::ReadCcpComm(Tccp_comm_struct& C) {
  C.version = ReadByte();
  const uint8_t K = C.version;
  ReadFixed(C.name);
  C.word_1 = ReadWord();
  // The field grew from one byte to two with version 7; the older byte is widened.
  C.word_2 = K < 7 ? ReadByte() : ReadWord();
  C.byte_1 = ReadByte();
  C.byte_2 = ReadByte();
  // Limits the field to 0 or 1; a larger stored value counts as 0.
  if (C.byte_2 > 1) C.byte_2 = 0;
  C.byte_3 = ReadByte();
  // Up to version 13 the two values stand bare. From version 14 they are inside a tagged group,
  // followed by a second group and, from version 15, a third.
  if (K < 14) {
    C.value_1 = ReadLongWord();
    C.value_2 = ReadLongWord();
  } else {
    C.group1_tag = ReadByte();
    if (C.group1_tag == kTag) {
      C.group1_byte = ReadByte();
      C.group1_1 = ReadLongWord();
      C.group1_2 = ReadLongWord();
    }
    C.group2_tag = ReadByte();
    if (C.group2_tag == kTag) {
      ReadBytes(C.group2_bytes);
      C.group2_word = ReadWord();
      ReadBytes(C.group2_bytes_2);
      C.group2_value = ReadLongWord();
      const uint8_t n = ReadByte();
      for (uint8_t i = 0; i < n; ++i) {
        auto& e = C.group2_entries.emplace_back();
        e.byte_0 = ReadByte();
        e.byte_1 = ReadByte();
        e.word = ReadWord();
        ReadBytes(e.bytes);
      }
    }
    if (K > 14) {
      C.group3_tag = ReadByte();
      if (C.group3_tag == kTag) {
        C.group3_byte = ReadByte();
        C.group3_text_1 = ReadShortString();
        C.group3_word_1 = ReadWord();
        C.group3_text_2 = ReadShortString();
        C.group3_word_2 = ReadWord();
        C.group3_byte_2 = ReadByte();
      }
    }
  }

  const uint8_t lists = ReadByte();
  // Next start for lists that carry no range of their own; it goes on from list to list.
  uint8_t running = 0;
  for (uint8_t i = 0; i < lists; ++i) {
    auto& L = C.daq_lists.emplace_back();
    L.list_byte = ReadByte();
    L.version = ReadByte();
    ReadFixed(L.name);
    // A name of 35 characters after trimming gets a double quote as its last character, at index
    // 34; shorter names stay as read.
    if (Trimmed(L.name).size() == 35) L.name[34] = 0x22;
    // Version 1 has a byte at this place that is not kept, version 2 keeps it, and version 3 adds
    // another before byte_3.
    if (K < 2) {
      Skip(1);
      L.byte_3 = ReadByte();
    } else {
      L.byte_1 = ReadByte();
      if (K > 2) L.byte_2 = ReadByte();
      L.byte_3 = ReadByte();
    }
    L.value = ReadLongWord();
    if (K > 1) {
      L.a = ReadByte();
      L.b = ReadByte();
      // Depends on the list's own version, not on that of the settings around it, though it is
      // reached only when the latter is above 1.
      if (L.version > 3) L.byte_4 = ReadByte();
    }
    // An a of 0 means that no range was given: the list gets 15 places from the running start.
    // Three such lists get b = 0, 15 and 30. A list with its own a keeps its values and does not
    // advance the start.
    if (L.a == 0) {
      L.a = 15;
      L.b = running;
      running = static_cast<uint8_t>(running + 15);
    }
  }

  // Rows chained by version: each is read only while every row before it was.
  [&] {
    // The returns leave just this lambda, so the later blocks and the final skip still run.
    // Versions 7 and 9 add no row: version 7 stops after row5_text like version 6, and version 9
    // stops after row6 like version 8.
    if (K <= 1) return;
    C.row1 = ReadByte();
    if (K <= 2) return;
    C.row2 = ReadByte();
    if (K <= 3) return;
    C.row3_byte = ReadByte();
    C.row3_word = ReadWord();
    C.row3_value = ReadLongWord();
    if (K <= 4) return;
    C.row4 = ReadByte();
    if (K <= 5) return;
    ReadFixed(C.row5_text);
    if (K <= 7) return;
    C.row6 = ReadByte();
    if (K <= 9) return;
    C.row7 = ReadByte();
    C.row8 = ReadByte();
    if (K <= 10) return;
    C.row9_byte = ReadByte();
    C.row9_value = ReadLongWord();
    C.row10 = ReadByte();
    if (K <= 11) return;
    ReadFixed(C.row11_text);
  }();

  if (K > 12) {
    C.tag_a = ReadByte();
    if (C.tag_a == kTag) ReadBytes(C.tag_a_bytes);
    C.tag_b = ReadByte();
    if (C.tag_b == kTag) ReadBytes(C.tag_b_bytes);
    C.k12_byte_1 = ReadByte();
    C.k12_byte_2 = ReadByte();
  }
  // Stored with a length byte, so the block can have any length from 0 to 255.
  if (K > 15) C.k15_bytes = ReadShortString();
  if (K > 16) {
    C.k16_byte_1 = ReadByte();
    C.k16_byte_2 = ReadByte();
    C.k16_value = ReadLongWord();
  }
  if (K > 17) {
    C.k17_byte_1 = ReadByte();
    C.k17_byte_2 = ReadByte();
    for (size_t i = 0; i < 4; ++i) {
      C.k17_bytes[i] = ReadByte();
      C.k17_texts[i] = ReadShortString();
    }
  }
  if (K > 18) {
    C.k18_byte = ReadByte();
    C.k18_bytes = ReadShortString();
  }
  // Steps over the unused end of older records so that ReadModule finds the next tag. In versions
  // 1 to 3 the rows and the skip make 4 bytes together: 0 + 4, 1 + 3 and 2 + 2. From version 9
  // nothing is left over.
  if (K == 1 || K == 4)
    Skip(4);
  else if (K == 2 || K == 5 || K == 6 || K == 7)
    Skip(3);
  else if (K == 3)
    Skip(2);
  else if (K == 8)
    Skip(1);
}

// ---------------------------------------------------------------- DAQ inputs

void TYVSFunctions::ReadDiagMonitor(Tdiag_daq_monitor_struct& D) {
  ReadBytes(D.bytes);
  D.word_1 = ReadWord();
  D.word_2 = ReadWord();
  const uint8_t pids = ReadByte();
  for (uint8_t i = 0; i < pids; ++i) ReadPid(D.pids.emplace_back());
  ReadBytes(D.pid_block);
  D.address_byte = ReadByte();
  D.address_version = ReadByte();
  D.address_word_1 = ReadWord();
  D.address_word_2 = ReadWord();
  ReadBytes(D.address_block_1);
  ReadBytes(D.address_block_2);
  // The address count is one byte in version 1 and two from version 2, which allows more than 255
  // addresses.
  const uint16_t n = D.address_version < 2 ? ReadByte() : ReadWord();
  for (uint32_t i = 0; i < n; ++i) ReadAddress(D.addresses.emplace_back());
  ReadBytes(D.closing);
}

void TYVSFunctions::ReadPid(Tcore_pid_struct& P) {
  P.pid_byte = ReadByte();
  P.version = ReadByte();
  const uint8_t V = P.version;
  ReadBytes(P.service);
  P.word_1 = ReadWord();
  P.word_2 = ReadWord();
  if (V > 1) P.rate = ReadByte();
  if (V > 2) {
    P.byte_b = ReadByte();
    P.byte_c = ReadByte();
  }
  // Before version 4 the rate was numbered differently: a nonzero value moves up by 2 and 0
  // becomes 3, so a stored 1 gives 3 and a 5 gives 7. Version 1 stores no rate; the field's
  // starting value goes through the same step.
  if (V < 4) P.rate = P.rate != 0 ? static_cast<uint8_t>(P.rate + 2) : 3;
  // The count byte is read while the argument is evaluated, hence before the first item.
  ReadItems(P.items, ReadByte());
}

void TYVSFunctions::ReadAddress(Tcore_Address_struct& A) {
  A.address_byte = ReadByte();
  A.version = ReadByte();
  const uint8_t V = A.version;
  A.byte_1 = ReadByte();
  A.address = ReadLongWord();
  A.word = ReadWord();
  A.rate = ReadByte();
  // Only version 1 needs the shift by 2 here, and 0 gets no special case as it does in ReadPid: 0
  // becomes 2.
  if (V == 1) A.rate = static_cast<uint8_t>(A.rate + 2);
  if (V > 2) {
    A.byte_b = ReadByte();
    A.byte_c = ReadByte();
  }
  // Up to version 3 the mask and shifts are stored once per address, ahead of the items. They are
  // kept in the address and copied to its items after those have been read.
  if (V < 4) {
    A.mask = ReadLongWord();
    A.left_shift = ReadWord();
    A.right_shift = ReadWord();
  }
  ReadItems(A.items, ReadByte());
  if (V < 4) CopyMaskAndShifts(A.items, A.mask, A.left_shift, A.right_shift);
}

void TYVSFunctions::ReadCcpMonitor(Tccp_daq_monitor_struct& C) {
  C.byte_1 = ReadByte();
  C.byte_2 = ReadByte();
  C.version = ReadByte();
  C.word_1 = ReadWord();
  C.word_2 = ReadWord();
  // As with the addresses, version 2 widened the count from one byte to two.
  const uint16_t n = C.version < 2 ? ReadByte() : ReadWord();
  for (uint32_t i = 0; i < n; ++i) ReadCcpEntry(C.entries.emplace_back());
  ReadBytes(C.closing);
}

void TYVSFunctions::ReadCcpEntry(Tcore_ccp_struct& E) {
  E.ccp_byte = ReadByte();
  E.version = ReadByte();
  E.byte_1 = ReadByte();
  E.address = ReadLongWord();
  E.word = ReadWord();
  E.rate = ReadByte();
  // Same arrangement as in ReadAddress, but here the shared mask and shifts end with version 1.
  if (E.version < 2) {
    E.mask = ReadLongWord();
    E.left_shift = ReadWord();
    E.right_shift = ReadWord();
  }
  ReadItems(E.items, ReadByte());
  if (E.version < 2) CopyMaskAndShifts(E.items, E.mask, E.left_shift, E.right_shift);
}

void TYVSFunctions::ReadMonitorList(Tmonitor_remote_list_struct& L) {
  L.list_byte_1 = ReadByte();
  L.list_byte_2 = ReadByte();
  L.word_1 = ReadWord();
  L.word_2 = ReadWord();
  const uint8_t n = ReadByte();
  for (uint8_t i = 0; i < n; ++i) ReadMonitorEntry(L.messages.emplace_back());
  ReadBytes(L.closing);
}

// From version 4 on a kind byte selects one of three layouts; older entries have a single layout
// that fills much the same fields as kind 0. The items follow in all cases.
void TYVSFunctions::ReadMonitorEntry(Tcore_monitor_struct& E) {
  E.version = ReadByte();
  const uint8_t M = E.version;
  if (M > 3) {
    E.kind = ReadByte();
    E.kind_byte = ReadByte();
    if (E.kind == 0) {
      E.group_bytes[0] = ReadByte();
      E.group_bytes[1] = ReadByte();
      E.type_word = ReadLongWord();
      E.can_id = ReadLongWord();
      E.id_byte = ReadByte();
      ReadBytes(E.block);
      E.frame_format = ReadByte();
      E.transport = ReadByte();
      if (M > 4) E.group_last = ReadByte();
    } else if (E.kind == 1) {
      E.transport = ReadByte();
      E.box_version = ReadByte();
      // Box versions up to 2 store no count and hold exactly one box; later ones may hold none.
      const uint8_t boxes = E.box_version > 2 ? ReadByte() : 1;
      for (uint8_t i = 0; i < boxes; ++i) {
        auto& b = E.boxes.emplace_back();
        b.box_byte = ReadByte();
        b.word_1 = ReadWord();
        b.word_2 = ReadWord();
        ReadBytes(b.bytes);
        // The fourth of the bytes just read is the text's length, so the block has to be read
        // first.
        b.text = ReadRaw(b.bytes[3]);
      }
      if (M > 4) E.group_last = ReadByte();
    } else {
      // Every kind other than 0 and 1 takes this layout. It has no group_last, whatever the
      // version.
      E.transport = ReadByte();
      for (size_t i = 0; i < 3; ++i) E.group_bytes[i] = ReadByte();
      E.other_value_1 = ReadLongWord();
      E.other_value_2 = ReadLongWord();
      E.id_byte = ReadByte();
      ReadBytes(E.block);
    }
    E.common_byte = ReadByte();
    E.common_word = ReadWord();
    E.rate = ReadByte();
    if (M > 1) E.byte_m1 = ReadByte();
    if (M > 2) E.byte_m2 = ReadByte();
  } else {
    // Default for entries older than version 2; versions 2 and 3 replace it below.
    E.byte_m1 = 1;
    E.group_bytes[0] = ReadByte();
    E.type_word = ReadLongWord();
    E.can_id = ReadLongWord();
    E.id_byte = ReadByte();
    ReadBytes(E.block);
    E.common_word = ReadWord();
    E.rate = ReadByte();
    if (M > 1) E.byte_m1 = ReadByte();
    if (M > 2) E.byte_m2 = ReadByte();
  }
  ReadItems(E.items, ReadByte());
}

void TYVSFunctions::ReadInstMonitor(Tinst_daq_monitor_struct& I) {
  ReadBytes(I.bytes);
  I.word_1 = ReadWord();
  I.word_2 = ReadWord();
  const uint8_t n = ReadByte();
  for (uint8_t i = 0; i < n; ++i) {
    auto& c = I.channels.emplace_back();
    c.inst_byte = ReadByte();
    c.version = ReadByte();
    c.word_1 = ReadWord();
    // Channels carry their own version, so channels with and without the second word can stand in
    // one list.
    if (c.version > 2) c.word_2 = ReadWord();
    ReadItems(c.items, ReadByte());
  }
  ReadBytes(I.closing);
}

void TYVSFunctions::ReadGpsMonitor(TGPS_daq_monitor_struct& G) {
  G.byte_1 = ReadByte();
  G.byte_2 = ReadByte();
  G.version = ReadByte();
  // Version 1 has two words where later versions have single settings bytes; the fields of the
  // form not used keep their earlier values.
  if (G.version < 2) {
    G.word_1 = ReadWord();
    G.word_2 = ReadWord();
  } else {
    G.setting_1 = ReadByte();
    G.setting_2 = ReadByte();
    G.setting_3 = ReadByte();
    if (G.version > 2) {
      G.setting_4 = ReadByte();
      G.setting_word = ReadWord();
    }
  }
  const uint8_t n = ReadByte();
  for (uint8_t i = 0; i < n; ++i) {
    auto& e = G.entries.emplace_back();
    e.gps_byte = ReadByte();
    e.byte_2 = ReadByte();
    e.word = ReadWord();
    ReadItems(e.items, ReadByte());
  }
  ReadBytes(G.closing);
}

void TYVSFunctions::ReadDigMonitor(Tdig_daq_monitor_struct& D) {
  D.version = ReadByte();
  // The version comes first here because the two words directly behind it exist only from version
  // 2.
  if (D.version > 1) {
    D.word_1 = ReadWord();
    D.word_2 = ReadWord();
  }
  D.byte_1 = ReadByte();
  D.byte_2 = ReadByte();
  D.word_3 = ReadWord();
  D.word_4 = ReadWord();
  const uint8_t n = ReadByte();
  for (uint8_t i = 0; i < n; ++i) {
    auto& d = D.inputs.emplace_back();
    d.dig_byte = ReadByte();
    d.version = ReadByte();
    d.word_1 = ReadWord();
    if (d.version > 2) {
      d.word_2 = ReadWord();
      d.word_3 = ReadWord();
      d.byte_2 = ReadByte();
    }
    ReadItems(d.items, ReadByte());
  }
  ReadBytes(D.closing);
}

// Besides reading the list, this replaces out-of-range settings and gives an unnamed list a name,
// so that callers need not handle those cases.
void TYVSFunctions::ReadOneShotList(Taddress_remote_list_event_daq_struct& L) {
  L.list_byte = ReadByte();
  L.version = ReadByte();
  const uint8_t V = L.version;
  if (V > 1) ReadFixed(L.name);
  L.list_number = ReadByte();
  if (V > 4) L.byte_1 = ReadByte();
  L.byte_2 = ReadByte();
  L.mode = ReadByte();
  // Modes 0 to 2 are kept; anything higher becomes 1.
  if (L.mode > 2) L.mode = 1;
  L.period = ReadLongWord();
  // Both limits are themselves valid: 500 and 1200000 stay, while 499 or 1200001 becomes 1000.
  if (L.period < 500 || L.period > 1200000) L.period = 1000;
  L.byte_3 = ReadByte();
  const uint8_t addresses = ReadByte();
  for (uint8_t i = 0; i < addresses; ++i) {
    auto& a = L.addresses.emplace_back();
    for (size_t k = 0; k < 3; ++k) a.lead[k] = ReadByte();
    a.address = ReadLongWord();
    a.word_1 = ReadWord();
    ReadBytes(a.bytes);
    // There is no separate count byte: the fourth byte of the block just read is the number of
    // items. The PIDs below work the same way.
    ReadItems(a.items, a.bytes[3]);
  }
  if (V > 2) {
    const uint8_t pids = ReadByte();
    for (uint8_t i = 0; i < pids; ++i) {
      auto& p = L.pids.emplace_back();
      ReadBytes(p.lead);
      p.word_1 = ReadWord();
      p.word_2 = ReadWord();
      ReadBytes(p.bytes);
      ReadItems(p.items, p.bytes[3]);
    }
  }
  // Covers version 1, which stores no name, as well as blank names. It needs the list number read
  // above: number 3 gives OneShotList3.
  if (Trimmed(L.name).empty()) Store(L.name, "OneShotList" + std::to_string(L.list_number));
}

// ---------------------------------------------------------------- items

void TYVSFunctions::ReadItems(TItemList& Items, size_t Count) {
  for (size_t i = 0; i < Count; ++i) ReadItem(Items.emplace_back());
}

void TYVSFunctions::ReadItem(Tcore_daq_item_struct& Item) {
  Item.item_byte = ReadByte();
  Item.version = ReadByte();
  const uint8_t V = Item.version;
  Item.handle = ReadWord();
  Item.value = ReadLongWord();
  Item.value_byte_count = ReadByte();
  Item.item_byte_2 = ReadByte();
  Item.byte_offset = ReadByte();
  // A version 1 item has no mask or shifts of its own; with an older address or CCP entry they
  // come from that entry afterwards.
  if (V > 1) {
    Item.mask = ReadLongWord();
    Item.left_shift = ReadWord();
    Item.right_shift = ReadWord();
  }
  if (V > 4) {
    Item.multiplex = ReadByte();
    Item.item_text = ReadShortString();
  }
  ReadItemInfo(Item.info);
  // Item types 5 and 7 are held without shifts. The test must follow ReadItemInfo, which supplies
  // the type, and overrides shifts read above.
  if (Item.info.item_type == 5 || Item.info.item_type == 7) {
    Item.left_shift = 0;
    Item.right_shift = 0;
  }
}

void TYVSFunctions::ReadItemInfo(Tdata_item_info_struct& Info) {
  Info.info_byte = ReadByte();
  Info.version = ReadByte();
  const uint8_t I = Info.version;
  // Before version 5 the texts have fixed widths of 35 and 15 bytes and there is no description.
  // They are taken untrimmed because GetItemNameAndUnit looks for a zero byte at the start of the
  // unit to join a long name.
  if (I < 5) {
    Info.name = ReadRaw(35);
    Info.unit = ReadRaw(15);
  } else {
    Info.name = ReadShortString();
    Info.unit = ReadShortString();
    Info.description = ReadShortString();
  }
  Info.p1 = ReadSingle();
  Info.p2 = ReadSingle();
  Info.p3 = ReadSingle();
  Info.p4 = ReadSingle();
  Info.value_1 = ReadLongWord();
  Info.value_2 = ReadLongWord();
  if (I > 5) Info.pre_type_byte = ReadByte();
  Info.data_type = ReadByte();
  Info.item_type = ReadByte();
  Info.start_bit = ReadByte();
  Info.bit_length = ReadByte();
  Info.byte_order = ReadByte();
  Info.info_word = ReadWord();
  Info.info_byte_2 = ReadByte();
  Info.extra_tag = ReadByte();
  if (Info.extra_tag == kTag) {
    Info.extra_version = ReadByte();
    ReadBytes(Info.extra_bytes);
    Info.extra_word = ReadWord();
    if (Info.extra_version > 1) Info.extra_byte = ReadByte();
  }
  // Version 1 stores no selector, so the test below then sees the field's starting value.
  if (I > 1) Info.selector = ReadByte();
  if (Info.selector == 1) {
    Info.selector_byte_1 = ReadByte();
    Info.selector_version = ReadByte();
    Info.selector_byte_2 = ReadByte();
    // Selector version 1 lacks this byte; it takes the selector's value, which is 1 inside this
    // branch.
    Info.selector_byte_3 = Info.selector_version >= 2 ? ReadByte() : Info.selector;
    if (Info.selector_version > 2) Info.selector_byte_4 = ReadByte();
  }
  Info.lookup_table_number = ReadByte();
  // The tag exists from version 7. For older versions the field keeps its starting value, and no
  // byte is consumed for it.
  if (I > 6) Info.second_stage_tag = ReadByte();
  if (Info.second_stage_tag == kTag) {
    Info.second_stage_byte = ReadByte();
    Info.q1 = ReadSingle();
    Info.q2 = ReadSingle();
    Info.q3 = ReadSingle();
    Info.q4 = ReadSingle();
  }
}
