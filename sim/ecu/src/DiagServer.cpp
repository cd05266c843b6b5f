/*
 * Answers diagnostic requests for a simulated ECU in UDS or KWP2000, with the OBD modes beside
 * them. A request enters through Handle, which applies a script stored for its service byte or
 * else passes it to Serve, which picks the handler. Handlers return the whole answer as bytes,
 * refusals included; an empty one means silence. The configuration is also the live state:
 * clearing codes, writing identifiers and downloading change it in place. Session, unlocked level,
 * pending seed and running transfer tie requests together, so a seed precedes its key and a
 * transfer request precedes data and exit. Time comes from the caller.
 */
#include "sim/DiagServer.h"

#include <algorithm>

#include "sim/SeedKeyRule.h"

namespace sim {

namespace {

// The leading 0x7F is also how IsoTpServer tells a refusal from a positive answer.
Bytes Negative(uint8_t sid, uint8_t code) { return {0x7F, sid, code}; }

// Reads high byte first, so F1 90 gives 0xF190. There is no bounds check: callers test the request
// length before they ask for a word.
uint16_t Word(const Bytes& q, std::size_t at) {
  return static_cast<uint16_t>(q[at] << 8 | q[at + 1]);
}

void PutWord(Bytes& b, uint16_t w) {
  b.push_back(static_cast<uint8_t>(w >> 8));
  b.push_back(static_cast<uint8_t>(w));
}

}  // namespace

DiagServer::DiagServer(DiagServerConfig config) : config_(std::move(config)) {}

// Replaces an earlier script for the same service together with the uses it had left.
void DiagServer::SetScript(uint8_t service, ServiceScript script) {
  scripts_[service] = std::move(script);
}

// Returns the answers with their delays in milliseconds after the request, in the order they fall
// due; nothing waits here.
std::vector<TimedAnswer> DiagServer::Handle(const Bytes& request, int64_t nowMs) {
  if (request.empty()) return {};
  const uint8_t sid = request[0];
  ServiceScript script;
  // The script is copied before its use is counted, because the last use erases the stored one. A
  // count that starts at zero is never lowered, so such a script stays until it is replaced.
  if (auto it = scripts_.find(sid); it != scripts_.end()) {
    script = it->second;
    if (it->second.uses > 0 && --it->second.uses == 0) scripts_.erase(it);
  }
  // Silence still costs one use, since the count was lowered above.
  if (script.silent) return {};
  std::vector<TimedAnswer> out;
  // With a delay of 10, two pending answers and a spacing of 40, the pending answers fall at 10
  // and 50 and the final one at 90.
  uint32_t at = script.delayMs;
  for (int i = 0; i < script.pendingCount; ++i) {
    out.push_back({at, Negative(sid, nrc::kResponsePending)});
    at += script.pendingSpacingMs;
  }
  Bytes answer;
  // A forced code wins over a scripted reply, and with either the handler does not run, so the
  // request changes no state. Otherwise Serve gets the time at which the answer falls due, and a
  // security lockout is measured from there.
  if (script.forcedCode)
    answer = Negative(sid, script.forcedCode);
  else if (script.reply)
    answer = *script.reply;
  else
    answer = Serve(request, nowMs + at);
  // A suppressed positive answer is empty and adds nothing, but response-pending answers already
  // queued stay.
  if (!answer.empty()) out.push_back({at, std::move(answer)});
  return out;
}

Bytes DiagServer::Serve(const Bytes& q, int64_t nowMs) {
  const uint8_t sid = q[0];
  const bool kwp = config_.protocol == DiagProtocol::Kwp2000;
  // Security access and transfers are not served in the UDS default session.
  if (!kwp && session_ == 1 && (sid == 0x27 || sid == 0x34 || sid == 0x35))
    return Negative(sid, nrc::kServiceNotInActiveSession);
  // The OBD modes are answered under both protocols. Services 0x12, 0x18 and 0x32 exist only for
  // KWP2000 and 0x19 only for UDS; the other protocol gets a refusal.
  switch (sid) {
    case 0x01:
    case 0x03:
    case 0x04:
    case 0x07:
    case 0x0A:
      return Obd(q);
    case 0x02:
      return ObdFreezeFrame(q);
    case 0x09:
      return ObdVehicleInfo(q);
    case 0x10:
      return SessionControl(q);
    case 0x11:
      return EcuReset(q);
    case 0x31:
      return Routine(q);
    case 0x32:
      return kwp ? Routine(q) : Negative(sid, nrc::kServiceNotSupported);
    case 0x12:
      return kwp ? FreezeFrame(q) : Negative(sid, nrc::kServiceNotSupported);
    case 0x14:
      return ClearDtcs(q);
    case 0x18:
      return kwp ? ReadDtcs(q) : Negative(sid, nrc::kServiceNotSupported);
    case 0x19:
      return kwp ? Negative(sid, nrc::kServiceNotSupported) : ReadDtcs(q);
    case 0x22:
      return ReadIdentifier(q);
    case 0x23:
      return ReadMemory(q);
    case 0x27:
      return Security(q, nowMs);
    case 0x2C:
      return DynamicDefine(q);
    case 0x2E:
      return WriteIdentifier(q);
    case 0x34:
      return RequestTransfer(q, true);
    case 0x35:
      return RequestTransfer(q, false);
    case 0x36:
      return TransferData(q);
    case 0x37:
      return TransferExit(q);
    case 0x3E:
      return TesterPresent(q);
    default:
      return Negative(sid, nrc::kServiceNotSupported);
  }
}

Bytes DiagServer::SessionControl(const Bytes& q) {
  if (q.size() != 2) return Negative(0x10, nrc::kIncorrectLength);
  const uint8_t s = q[1];
  if (config_.protocol == DiagProtocol::Kwp2000) {
    // ISO 14230-3 diagnostic modes: standard, programming, extended (and the maker's 0x86 to 0x89).
    if (s != 0x81 && s != 0x85 && (s < 0x86 || s > 0x89))
      return Negative(0x10, nrc::kSubFunctionNotSupported);
    // The mode byte is kept whole, so session_ holds 0x81 and up under KWP2000 but 1 to 3 under
    // UDS. Code that compares it must know the protocol first.
    session_ = s;
    return {0x50, s};
  }
  // The top bit only concerns whether a positive answer is wanted, so 0x83 selects session 3 just
  // as 0x03 does.
  const uint8_t sub = s & 0x7F;
  if (sub < 1 || sub > 3) return Negative(0x10, nrc::kSubFunctionNotSupported);
  // Asking again for the running session keeps the unlocked level and a pending seed.
  if (sub != session_) {
    unlocked_ = 0;  // a session change locks the server again
    seedLevel_ = 0;
  }
  session_ = sub;
  // P2server_max 50 ms (1 ms resolution), P2*server_max 5000 ms (10 ms resolution).
  return {0x50, sub, 0x00, 0x32, 0x01, 0xF4};
}

Bytes DiagServer::ClearDtcs(const Bytes& q) {
  const bool kwp = config_.protocol == DiagProtocol::Kwp2000;
  // The group takes two bytes in KWP2000 and three in UDS, which gives total lengths of 3 and 4.
  if (q.size() != (kwp ? 3u : 4u)) return Negative(0x14, nrc::kIncorrectLength);
  const uint32_t group = kwp ? Word(q, 1) : (static_cast<uint32_t>(q[1]) << 16 | Word(q, 2));
  const bool all = kwp ? group == 0xFF00 || group == 0xFFFF : group == 0xFFFFFF;
  if (!all) {
    const auto before = config_.dtcs.size();
    // Stored codes have three bytes. KWP2000 compares the upper two, so group 0x0123 removes
    // 0x012345 and every other code that starts with 0x0123; UDS needs the exact code.
    std::erase_if(config_.dtcs,
                  [&](const Dtc& d) { return (kwp ? d.code >> 8 : d.code) == group; });
    // An unchanged count is the sign that nothing matched.
    if (config_.dtcs.size() == before) return Negative(0x14, nrc::kRequestOutOfRange);
  } else {
    config_.dtcs.clear();
  }
  if (kwp) return {0x54, q[1], q[2]};
  return {0x54};
}

Bytes DiagServer::ReadDtcs(const Bytes& q) {
  if (config_.protocol == DiagProtocol::Kwp2000) {
    // ReadDiagnosticTroubleCodesByStatus: statusOfDTC, groupOfDTC.
    if (q.size() != 4) return Negative(0x18, nrc::kIncorrectLength);
    // One count byte comes first, then three bytes per code: the upper two of the code and its
    // status.
    Bytes b{0x58, static_cast<uint8_t>(config_.dtcs.size())};
    for (const Dtc& d : config_.dtcs) {
      PutWord(b, static_cast<uint16_t>(d.code >> 8));
      b.push_back(d.status);
    }
    return b;
  }
  if (q.size() < 2) return Negative(0x19, nrc::kIncorrectLength);
  // The sub-function is tested before the exact length, so an unknown one is reported as such
  // whatever its length.
  if (q[1] != 0x02) return Negative(0x19, nrc::kSubFunctionNotSupported);
  if (q.size() != 3) return Negative(0x19, nrc::kIncorrectLength);
  Bytes b{0x59, 0x02, 0xFF};  // status availability mask: every bit supported
  for (const Dtc& d : config_.dtcs) {
    // One shared bit is enough: mask 0x08 lists a code with status 0x2F but not one with 0x04. A
    // zero mask lists none and leaves just the three header bytes.
    if (!(d.status & q[2])) continue;
    b.push_back(static_cast<uint8_t>(d.code >> 16));
    PutWord(b, static_cast<uint16_t>(d.code));
    b.push_back(d.status);
  }
  return b;
}

Bytes DiagServer::FreezeFrame(const Bytes& q) {
  // freezeFrameNumber, recordAccessMethodIdentifier, recordIdentification.
  if (q.size() < 3) return Negative(0x12, nrc::kIncorrectLength);
  // The frame number alone selects the record; the bytes after it are only echoed at the end.
  auto it = config_.freezeFrames.find(q[1]);
  if (it == config_.freezeFrames.end()) return Negative(0x12, nrc::kRequestOutOfRange);
  Bytes b{0x52, q[1]};
  b.insert(b.end(), it->second.begin(), it->second.end());
  b.insert(b.end(), q.begin() + 2, q.end());  // the access method and record identification
  return b;
}

// Reads an address and a size of variable length starting at the given index. On false the outputs
// are left untouched; on true end is the index just past both fields, which callers use to detect
// surplus bytes or to reach the next entry.
bool DiagServer::AddressAndSize(const Bytes& q, std::size_t at, uint8_t format, uint32_t& address,
                                uint32_t& size, std::size_t& end) {
  // The low nibble is the address length and the high nibble the size length: format 0x24 means
  // four address bytes followed by two size bytes, six in all.
  const std::size_t na = format & 0x0F, ns = format >> 4;
  // Four bytes is the limit because both results are 32 bits wide. The length test keeps the loops
  // below inside the request.
  if (na == 0 || ns == 0 || na > 4 || ns > 4 || q.size() < at + na + ns) return false;
  address = 0;
  size = 0;
  for (std::size_t i = 0; i < na; ++i) address = address << 8 | q[at + i];
  for (std::size_t i = 0; i < ns; ++i) size = size << 8 | q[at + na + i];
  end = at + na + ns;
  return true;
}

// The sum is made in 64 bits because in 32 bits an address of 0xFFFFFFFF with size 2 would wrap to
// 1 and seem to fit. A size of zero can pass, so callers that need at least one byte test for it
// themselves.
bool DiagServer::InMemory(uint32_t address, uint32_t size) const {
  const uint64_t base = config_.memoryBase;
  return address >= base && uint64_t{address} + size <= base + config_.memory.size();
}

Bytes DiagServer::ReadMemory(const Bytes& q) {
  uint32_t address = 0, size = 0;
  if (config_.protocol == DiagProtocol::Kwp2000) {
    // memoryAddress (3 bytes), memorySize (1 byte).
    if (q.size() != 5) return Negative(0x23, nrc::kIncorrectLength);
    address = static_cast<uint32_t>(q[1]) << 16 | Word(q, 2);
    size = q[4];
  } else {
    std::size_t end = 0;
    // The length is tested first so that the format byte is read only when it is there; the same
    // test then picks the refusal code.
    if (q.size() < 2 || !AddressAndSize(q, 2, q[1], address, size, end))
      return Negative(0x23, q.size() < 2 ? nrc::kIncorrectLength : nrc::kRequestOutOfRange);
    if (end != q.size()) return Negative(0x23, nrc::kIncorrectLength);
  }
  // With the service byte in front, 4094 bytes make an answer of 4095, the most a 12-bit ISO
  // 15765-2 length can express.
  if (size == 0 || size > 4094 || !InMemory(address, size))
    return Negative(0x23, nrc::kRequestOutOfRange);
  Bytes b{0x63};
  // Bus addresses start at memoryBase, so the base is taken off to get an index. The InMemory
  // check above keeps both iterators valid.
  const auto from = config_.memory.begin() + (address - config_.memoryBase);
  b.insert(b.end(), from, from + size);
  return b;
}

// Odd sub-functions ask for a seed and the even number after each brings its key. The odd number
// names the level in seedLevel_ and unlocked_, where zero means none.
Bytes DiagServer::Security(const Bytes& q, int64_t nowMs) {
  if (q.size() < 2) return Negative(0x27, nrc::kIncorrectLength);
  const uint8_t sub = q[1];
  if (sub == 0 || sub >= 0x7F) return Negative(0x27, nrc::kSubFunctionNotSupported);
  if (sub & 1) {  // requestSeed
    if (q.size() != 2) return Negative(0x27, nrc::kIncorrectLength);
    // A negative time means no lockout was ever set, and at the end time itself seeds are given
    // again. Guarding seeds is enough, since every key attempt uses up its seed.
    if (lockedUntilMs_ >= 0 && nowMs < lockedUntilMs_)
      return Negative(0x27, nrc::kTimeDelayNotExpired);
    Bytes b{0x67, sub};
    // The zero seed tells the tester that no key is needed; no new seed becomes pending.
    if (unlocked_ == sub) {  // already unlocked: a zero seed
      b.insert(b.end(), config_.seedLength, 0);
      return b;
    }
    seed_.clear();
    // The counter shifts every seed byte by 7 per request, so a seed differs from the one before.
    // At counter 1 the first bytes are 0x28, 0x3B and 0x4E.
    ++seedCounter_;
    for (uint8_t i = 0; i < config_.seedLength; ++i)
      seed_.push_back(static_cast<uint8_t>(0x21 + 0x13 * i + 0x07 * seedCounter_));
    // Only one seed is pending at a time, so asking for another level drops the earlier one.
    seedLevel_ = sub;
    b.insert(b.end(), seed_.begin(), seed_.end());
    return b;
  }
  // sendKey
  if (seedLevel_ == 0 || sub != seedLevel_ + 1) return Negative(0x27, nrc::kRequestSequenceError);
  // The rule is looked up by the level of the seed; a level without its own rule uses SampleKey.
  const auto rule = config_.keyRules.find(seedLevel_);
  const Bytes expected =
      rule != config_.keyRules.end() ? rule->second(seed_) : SampleKey(seed_.data(), seed_.size());
  const Bytes key(q.begin() + 2, q.end());
  // The seed is spent before the comparison, so it serves one attempt and a wrong key means asking
  // for a new seed.
  seedLevel_ = 0;
  if (key != expected) {
    // With a limit of 3, the third wrong key in a row starts the lockout. The count then returns
    // to zero, which gives a full set of attempts once the time has passed.
    if (++failedAttempts_ >= config_.maxKeyAttempts) {
      lockedUntilMs_ = nowMs + config_.lockoutMs;
      failedAttempts_ = 0;
      return Negative(0x27, nrc::kExceededAttempts);
    }
    return Negative(0x27, nrc::kInvalidKey);
  }
  failedAttempts_ = 0;
  // Key sub-function 0x02 stores level 1, the number a seed request compares with. One level is
  // held at a time, so unlocking another replaces it.
  unlocked_ = static_cast<uint8_t>(sub - 1);
  return {0x67, sub};
}

// Configured identifiers come first and hide a dynamic one with the same number. On false the
// output may be partly filled and must not be used.
bool DiagServer::Identifier(uint16_t id, Bytes& out) const {
  if (auto it = config_.identifiers.find(id); it != config_.identifiers.end()) {
    out = it->second;
    return true;
  }
  auto dyn = dynamic_.find(id);
  if (dyn == dynamic_.end()) return false;
  out.clear();
  // A dynamic record is put together at each read, so it shows current memory and identifier
  // values. The ranges are checked again because WriteIdentifier can have shortened a source since
  // the definition.
  for (const DynamicSource& s : dyn->second) {
    if (s.memory) {
      if (!InMemory(s.address, s.size)) return false;
      const auto from = config_.memory.begin() + (s.address - config_.memoryBase);
      out.insert(out.end(), from, from + s.size);
      continue;
    }
    auto src = config_.identifiers.find(s.identifier);
    if (src == config_.identifiers.end()) return false;
    // Positions count from 1: position 3 with size 2 takes the bytes at index 2 and 3. Position 0
    // would wrap here, so the next line refuses it before the index is used.
    const std::size_t at = s.position - 1u;
    if (s.position == 0 || at + s.size > src->second.size()) return false;
    out.insert(out.end(), src->second.begin() + at, src->second.begin() + at + s.size);
  }
  return true;
}

Bytes DiagServer::ReadIdentifier(const Bytes& q) {
  if (q.size() < 3 || (q.size() - 1) % 2) return Negative(0x22, nrc::kIncorrectLength);
  Bytes b{0x62};
  for (std::size_t i = 1; i + 1 < q.size(); i += 2) {
    Bytes data;
    // One unreadable identifier refuses the whole request, and the data gathered so far is
    // dropped.
    if (!Identifier(Word(q, i), data)) return Negative(0x22, nrc::kRequestOutOfRange);
    b.push_back(q[i]);
    b.push_back(q[i + 1]);
    b.insert(b.end(), data.begin(), data.end());
  }
  return b;
}

Bytes DiagServer::WriteIdentifier(const Bytes& q) {
  // The shortest write is the service byte, two identifier bytes and one data byte.
  if (q.size() < 4) return Negative(0x2E, nrc::kIncorrectLength);
  const uint16_t id = Word(q, 1);
  auto it = config_.identifiers.find(id);
  if (it == config_.identifiers.end()) return Negative(0x2E, nrc::kRequestOutOfRange);
  // Any unlocked level will do; the check does not look at which one.
  if (config_.securedIdentifiers.count(id) && !unlocked_)
    return Negative(0x2E, nrc::kSecurityAccessDenied);
  // The value takes the length of the data sent, so later reads and dynamic sources see the new
  // size.
  it->second.assign(q.begin() + 3, q.end());
  return {0x6E, q[1], q[2]};
}

Bytes DiagServer::DynamicDefine(const Bytes& q) {
  if (q.size() < 2) return Negative(0x2C, nrc::kIncorrectLength);
  const uint8_t sub = q[1] & 0x7F;
  auto inRange = [](uint16_t id) { return id >= 0xF200 && id <= 0xF3FF; };
  switch (sub) {
    case 1: {  // defineByIdentifier: DDDI, then sourceDID, position, size per entry
      // Four header bytes are followed by four per source, so 12 bytes carry two sources.
      if (q.size() < 8 || (q.size() - 4) % 4) return Negative(0x2C, nrc::kIncorrectLength);
      const uint16_t dddi = Word(q, 2);
      if (!inRange(dddi)) return Negative(0x2C, nrc::kRequestOutOfRange);
      // Sources are collected here and stored only once all have passed, so a refused request
      // leaves the definition as it was.
      std::vector<DynamicSource> add;
      for (std::size_t i = 4; i + 3 < q.size(); i += 4) {
        DynamicSource s;
        s.identifier = Word(q, i);
        s.position = q[i + 2];
        s.size = q[i + 3];
        auto src = config_.identifiers.find(s.identifier);
        if (src == config_.identifiers.end() || s.position == 0 ||
            s.position - 1u + s.size > src->second.size())
          return Negative(0x2C, nrc::kRequestOutOfRange);
        add.push_back(s);
      }
      // New sources are appended to an existing definition; starting afresh takes a clear with
      // sub-function 3 first.
      auto& list = dynamic_[dddi];
      list.insert(list.end(), add.begin(), add.end());
      return {0x6C, 0x01, q[2], q[3]};
    }
    case 2: {  // defineByMemoryAddress: DDDI, format, then address and size per entry
      if (q.size() < 6) return Negative(0x2C, nrc::kIncorrectLength);
      const uint16_t dddi = Word(q, 2);
      if (!inRange(dddi)) return Negative(0x2C, nrc::kRequestOutOfRange);
      std::vector<DynamicSource> add;
      std::size_t at = 5;
      // The single format byte applies to every entry: with 0x14 each takes five bytes. An
      // accepted entry moves the index by at least two, so the loop ends.
      while (at < q.size()) {
        DynamicSource s;
        s.memory = true;
        std::size_t end = 0;
        if (!AddressAndSize(q, at, q[4], s.address, s.size, end))
          return Negative(0x2C, nrc::kIncorrectLength);
        if (!InMemory(s.address, s.size)) return Negative(0x2C, nrc::kRequestOutOfRange);
        add.push_back(s);
        at = end;
      }
      auto& list = dynamic_[dddi];
      list.insert(list.end(), add.begin(), add.end());
      return {0x6C, 0x02, q[2], q[3]};
    }
    case 3:  // clearDynamicallyDefinedDataIdentifier: one, or all without an identifier
      if (q.size() == 2) {
        dynamic_.clear();
        return {0x6C, 0x03};
      }
      if (q.size() != 4) return Negative(0x2C, nrc::kIncorrectLength);
      if (!inRange(Word(q, 2))) return Negative(0x2C, nrc::kRequestOutOfRange);
      // Clearing an identifier that was never defined is answered positively too.
      dynamic_.erase(Word(q, 2));
      return {0x6C, 0x03, q[2], q[3]};
    default:
      return Negative(0x2C, nrc::kSubFunctionNotSupported);
  }
}

Bytes DiagServer::TesterPresent(const Bytes& q) {
  if (q.size() != 2) return Negative(0x3E, nrc::kIncorrectLength);
  if (q[1] == 0x80) return {};  // positive answer suppressed
  if (q[1] != 0x00) return Negative(0x3E, nrc::kSubFunctionNotSupported);
  return {0x7E, 0x00};
}

Bytes DiagServer::RequestTransfer(const Bytes& q, bool download) {
  const uint8_t sid = download ? 0x34 : 0x35;
  if (q.size() < 3) return Negative(sid, nrc::kIncorrectLength);
  // A transfer stays open until TransferExit accepts its end. With repeatTransfers a new request
  // replaces it and its progress is lost.
  if (transfer_ && !config_.repeatTransfers) return Negative(sid, nrc::kConditionsNotCorrect);
  if (config_.protocol == DiagProtocol::Kwp2000) {
    // The interface's KWP2000 form: a 4-byte address and a 4-byte size, no format bytes.
    if (q.size() != 9) return Negative(sid, nrc::kIncorrectLength);
    // The first byte is widened to unsigned before the shift, so a top bit does not land in the
    // sign of an int.
    const uint32_t address = static_cast<uint32_t>(q[1]) << 24 | q[2] << 16 | q[3] << 8 | q[4];
    const uint32_t size = static_cast<uint32_t>(q[5]) << 24 | q[6] << 16 | q[7] << 8 | q[8];
    if (size == 0 || !InMemory(address, size)) return Negative(sid, nrc::kRequestOutOfRange);
    // No bytes are done yet, and the first block must carry counter 1.
    transfer_ = Transfer{download, address, size, 0, 1};
    return {static_cast<uint8_t>(sid + 0x40)};
  }
  if (q[1] != 0x00) return Negative(sid, nrc::kRequestOutOfRange);  // no compression or encryption
  uint32_t address = 0, size = 0;
  std::size_t end = 0;
  if (!AddressAndSize(q, 3, q[2], address, size, end))
    return Negative(sid, nrc::kRequestOutOfRange);
  if (end != q.size()) return Negative(sid, nrc::kIncorrectLength);
  if (size == 0 || !InMemory(address, size)) return Negative(sid, nrc::kRequestOutOfRange);
  transfer_ = Transfer{download, address, size, 0, 1};
  Bytes b{static_cast<uint8_t>(sid + 0x40), 0x20};  // two-byte maxNumberOfBlockLength
  // This length includes the service byte and the counter, which TransferData subtracts to get the
  // payload.
  PutWord(b, config_.maxBlockLength);
  return b;
}

Bytes DiagServer::TransferData(const Bytes& q) {
  if (q.size() < 2) return Negative(0x36, nrc::kIncorrectLength);
  if (!transfer_) return Negative(0x36, nrc::kRequestSequenceError);
  Transfer& t = *transfer_;
  if (config_.protocol == DiagProtocol::Kwp2000 && t.download) {
    // KWP2000 TransferData carries no block sequence counter.
    const uint32_t n = static_cast<uint32_t>(q.size() - 1);
    // Refusing before the copy keeps the block within the range checked at the transfer request
    // and leaves progress unchanged.
    if (t.done + n > t.size) return Negative(0x36, nrc::kTransferDataSuspended);
    std::copy(q.begin() + 1, q.end(),
              config_.memory.begin() + (t.address - config_.memoryBase + t.done));
    t.done += n;
    return {0x76};
  }
  const uint8_t counter = q[1];
  // The counter moves on after each accepted block, so sending the same block twice is refused.
  if (counter != t.next) return Negative(0x36, nrc::kWrongBlockSequenceCounter);
  // A maximum of 130 leaves 128 data bytes. The guard stops the subtraction from wrapping; with no
  // room, downloads fail on length and uploads on sequence.
  const uint32_t room = config_.maxBlockLength > 2 ? config_.maxBlockLength - 2u : 0u;
  if (t.download) {
    const uint32_t n = static_cast<uint32_t>(q.size() - 2);
    if (n == 0 || n > room) return Negative(0x36, nrc::kIncorrectLength);
    if (t.done + n > t.size) return Negative(0x36, nrc::kTransferDataSuspended);
    std::copy(q.begin() + 2, q.end(),
              config_.memory.begin() + (t.address - config_.memoryBase + t.done));
    t.done += n;
    ++t.next;
    return {0x76, counter};
  }
  if (q.size() != 2) return Negative(0x36, nrc::kIncorrectLength);
  // The last block is shorter: 300 bytes with room for 128 go out as 128, 128 and 44. A further
  // request finds nothing left and is refused.
  const uint32_t n = std::min(room, t.size - t.done);
  if (n == 0) return Negative(0x36, nrc::kRequestSequenceError);
  Bytes b{0x76, counter};
  const auto from = config_.memory.begin() + (t.address - config_.memoryBase + t.done);
  b.insert(b.end(), from, from + n);
  t.done += n;
  ++t.next;
  return b;
}

Bytes DiagServer::TransferExit(const Bytes& q) {
  if (q.size() != 1) return Negative(0x37, nrc::kIncorrectLength);
  // Exit is accepted only after the full announced size has moved, in either direction.
  if (!transfer_ || transfer_->done < transfer_->size)
    return Negative(0x37, nrc::kRequestSequenceError);
  transfer_.reset();
  return {0x77};
}

Bytes DiagServer::EcuReset(const Bytes& q) {
  if (q.size() != 2) return Negative(0x11, nrc::kIncorrectLength);
  const uint8_t type = q[1] & 0x7F;
  if (type < 1 || type > 5) return Negative(0x11, nrc::kSubFunctionNotSupported);
  if (config_.resets) config_.resets->push_back(type);
  // Each protocol has its own number for the default session. The lockout time is not touched, so
  // a reset does not shorten it.
  session_ = config_.protocol == DiagProtocol::Kwp2000 ? 0x81 : 1;
  unlocked_ = 0;
  seedLevel_ = 0;
  return {0x51, type};
}

// UDS RoutineControl (type, identifier, options); KWP2000 start (0x31) and stop (0x32) by local
// identifier.
Bytes DiagServer::Routine(const Bytes& q) {
  // The service byte is taken from the request because KWP2000 stop, 0x32, arrives here too.
  const uint8_t sid = q[0];
  if (config_.protocol == DiagProtocol::Kwp2000) {
    if (q.size() < 2) return Negative(sid, nrc::kIncorrectLength);
    auto it = config_.routines.find(q[1]);
    if (it == config_.routines.end()) return Negative(sid, nrc::kRequestOutOfRange);
    Bytes b{static_cast<uint8_t>(sid + 0x40), q[1]};
    // Only a start returns the stored result bytes; a stop is just confirmed.
    if (sid == 0x31) b.insert(b.end(), it->second.begin(), it->second.end());
    return b;
  }
  if (q.size() < 4) return Negative(sid, nrc::kIncorrectLength);
  // Types 1 to 3 all return the same stored bytes, as no running state is kept per routine.
  const uint8_t type = q[1] & 0x7F;
  if (type < 1 || type > 3) return Negative(sid, nrc::kSubFunctionNotSupported);
  auto it = config_.routines.find(Word(q, 2));
  if (it == config_.routines.end()) return Negative(sid, nrc::kRequestOutOfRange);
  Bytes b{0x71, type, q[2], q[3]};
  b.insert(b.end(), it->second.begin(), it->second.end());
  return b;
}

// OBD mode 02: PID and frame number pairs from the stored freeze frame (frame 0 only).
Bytes DiagServer::ObdFreezeFrame(const Bytes& q) {
  // Unlike the UDS and KWP2000 handlers, the OBD ones meet a request they cannot serve with
  // silence.
  if (q.size() < 3 || (q.size() - 1) % 2) return {};
  Bytes b{0x42};
  for (std::size_t i = 1; i + 1 < q.size(); i += 2) {
    if (q[i + 1] != 0) continue;
    // Values come from the same table as mode 01, so both modes report the same data.
    auto it = config_.pids.find(q[i]);
    if (it == config_.pids.end()) continue;
    b.push_back(q[i]);
    b.push_back(q[i + 1]);
    b.insert(b.end(), it->second.begin(), it->second.end());
  }
  return b.size() > 1 ? b : Bytes{};
}

// OBD mode 09: one info type with its item count (1).
Bytes DiagServer::ObdVehicleInfo(const Bytes& q) {
  if (q.size() != 2) return {};
  auto it = config_.vehicleInfo.find(q[1]);
  if (it == config_.vehicleInfo.end()) return {};
  Bytes b{0x49, q[1], 0x01};
  b.insert(b.end(), it->second.begin(), it->second.end());
  return b;
}

Bytes DiagServer::Obd(const Bytes& q) {
  const uint8_t mode = q[0];
  auto dtcList = [&](uint8_t answer, const std::vector<uint16_t>& codes) {
    Bytes b{answer, static_cast<uint8_t>(codes.size())};
    for (uint16_t c : codes) PutWord(b, c);
    return b;
  };
  switch (mode) {
    case 0x01: {
      // Up to six PIDs; unsupported ones are left out, and with none supported nothing answers.
      if (q.size() < 2 || q.size() > 7) return {};
      Bytes b{0x41};
      for (std::size_t i = 1; i < q.size(); ++i) {
        const uint8_t pid = q[i];
        // PIDs 0x00, 0x20, 0x40 and so on are computed from the table and describe the 32 PIDs
        // after them.
        if (pid % 0x20 == 0) {  // supported-PID bitmaps
          uint32_t bits = 0;
          // The first PID after the base takes the top bit: from base 0, PID 0x01 sets bit 31,
          // 0x0C bit 20 and 0x20 bit 0.
          for (const auto& [p, data] : config_.pids)
            if (p > pid && p <= pid + 0x20) bits |= 1u << (32 - (p - pid));
          // An empty bitmap is left out, except for PID 0, which is answered even when no PID is
          // configured.
          if (!bits && pid != 0) continue;
          b.push_back(pid);
          b.push_back(static_cast<uint8_t>(bits >> 24));
          b.push_back(static_cast<uint8_t>(bits >> 16));
          b.push_back(static_cast<uint8_t>(bits >> 8));
          b.push_back(static_cast<uint8_t>(bits));
          continue;
        }
        auto it = config_.pids.find(pid);
        if (it == config_.pids.end()) continue;
        b.push_back(pid);
        b.insert(b.end(), it->second.begin(), it->second.end());
      }
      return b.size() > 1 ? b : Bytes{};
    }
    case 0x03: {
      std::vector<uint16_t> codes;
      for (const Dtc& d : config_.dtcs)
        if (d.status & 0x08) codes.push_back(static_cast<uint16_t>(d.code >> 8));  // confirmed
      return dtcList(0x43, codes);
    }
    case 0x04:
      // Permanent codes are kept and still show in mode 0x0A.
      config_.dtcs.clear();
      config_.pendingDtcs.clear();
      return {0x44};
    case 0x07:
      return dtcList(0x47, config_.pendingDtcs);
    case 0x0A:
      return dtcList(0x4A, config_.permanentDtcs);
    default:
      return {};
  }
}

}  // namespace sim
