/*
 * Moves bytes to and from eight memory pages through two cursors, one for writing and one for
 * reading, both held in gPages. InitPagedMemory has to run first, since page bounds and bank table
 * are zero until then; SelectPage and SetPageAddress place both cursors. A byte access selects the
 * bank, switches the bus for high addresses, uses the store if there is one and steps its cursor.
 * Block and long transfers are loops over these byte accesses.
 */
#include "PagedMemory.h"

#include "Registers.h"

namespace yarrin {

namespace {
PagedMemoryState gPages;
PageStore* gStore = nullptr;

uint8_t* StoredByte(const PageCursor& c) {
  if (!gStore) return nullptr;
  const uint8_t page = c.page & 7;
  const uint32_t offset = uint32_t(c.address) - gPages.pageStart[page];
  // An address below the page start would wrap the offset, so it is tested too. With start 0x8000,
  // address 0xFFFF gives offset 0x7FFF, the last stored byte.
  if (c.address < gPages.pageStart[page] || offset >= kPageBytes) return nullptr;
  return &gStore->bytes[page][offset];
}

void SelectBankOf(uint8_t page) { SetBankBits(gPages.bankTable[page & 7] & 7); }

void StepCursor(PageCursor& c) {
  const uint8_t page = c.page & 7;
  // The end address is itself part of the page; after it the cursor goes to the next page's start,
  // and from page 7 to page 0.
  if (c.address == gPages.pageEnd[page]) {
    c.page = static_cast<uint8_t>((page + 1) & 7);
    c.address = gPages.pageStart[c.page];
  } else {
    ++c.address;
  }
}

bool OnSlowBus(uint16_t address) { return address > kFastBusEnd; }

void SlowBusOn() {
  ProtectedSetBits(Reg::MemoryControlRegister, kSlowBusBit5);
  ProtectedSetBits(Reg::MemoryControlRegister, kSlowBusBits67);
}

// Programs one byte: succeeds; only a backing store keeps it.
void ProgramByte(uint16_t address, uint8_t b) {
  LogFlashWrite(address, b);
  // The place in the store comes from the write cursor, not from the address argument, so the
  // cursor must not be stepped before this.
  if (uint8_t* at = StoredByte(gPages.write)) *at = b;
  (void)((PollFlash(b) ^ b) & 0x80);
}

// Bracket of a block transfer that reaches past the fast bus.
bool BeginLimited(uint16_t address, uint16_t n) {
  // The sum is formed in 32 bits so that it cannot wrap: 0xFFF0 plus 0x20 is 0x10010 and turns the
  // slow bus on.
  if (uint32_t(address) + n <= kFastBusEnd) return false;
  gPages.blockFlag = 0;
  SlowBusOn();
  DelayUnits(80);
  return true;
}
void EndLimited() {
  // Still 1 means BeginLimited switched nothing on, so there is nothing to undo.
  if (gPages.blockFlag != 0) return;
  DelayUnits(80);
  ProtectedClearBits(Reg::MemoryControlRegister, kSlowBusBit5);
  ProtectedClearBits(Reg::MemoryControlRegister, kSlowBusBits67);
  gPages.blockFlag = 1;
}
}  // namespace

PagedMemoryState& Pages() { return gPages; }
void SetPageStore(PageStore* store) { gStore = store; }
PageStore* CurrentPageStore() { return gStore; }
void EraseStore(PageStore& store) {
  for (auto& page : store.bytes)
    for (uint8_t& b : page) b = 0xFF;
}

uint8_t PollFlash(uint8_t expected) { return expected; }

void InitPagedMemory() {
  gPages = PagedMemoryState{};
  for (int p = 0; p < kPageCount; ++p) {
    gPages.bankTable[p] = static_cast<uint8_t>(p);
    gPages.pageStart[p] = kPageBase;
    gPages.pageEnd[p] = kPageEnd;
  }
}

void SelectPage(uint8_t page) {
  gPages.write.page = gPages.read.page = page & 7;
  // The old bank must be read before it is overwritten. There is one place to save it, so a second
  // SelectPage before RestorePage loses the first bank.
  gPages.savedBank = ReadReg(Reg::BankPort);
  SetBankBits(page & 7);
}

void RestorePage() { SetBankBits(gPages.savedBank & 7); }

void SetPageAddress(uint16_t offset) {
  gPages.write.address = static_cast<uint16_t>(gPages.pageStart[gPages.write.page & 7] + offset);
  gPages.read.address = static_cast<uint16_t>(gPages.pageStart[gPages.read.page & 7] + offset);
  SelectBankOf(gPages.write.page);
}

uint8_t WritePageByte(uint8_t b) {
  // Programming flash can only clear bits, so 0xFF needs no write. The cursor still moves, and a
  // store keeps whatever byte it had there.
  if (b == 0xFF) {
    StepCursor(gPages.write);
    return 1;
  }
  SelectBankOf(gPages.write.page);
  const uint16_t at = gPages.write.address;
  if (OnSlowBus(at)) {
    SlowBusOn();
    DelayUnits(64);
    ProgramByte(at, b);
    DelayUnits(64);
    ProtectedClearBits(Reg::MemoryControlRegister, kSlowBusBits67);
    ProtectedClearBits(Reg::MemoryControlRegister, kSlowBusBit5);
  } else {
    ProgramByte(at, b);
  }
  StepCursor(gPages.write);
  return 1;
}

uint8_t ReadPageByte() {
  SelectBankOf(gPages.read.page);
  if (OnSlowBus(gPages.read.address)) {
    SlowBusOn();
    DelayUnits(64);
    DelayUnits(64);
    ProtectedClearBits(Reg::MemoryControlRegister, kSlowBusBits67);
    ProtectedClearBits(Reg::MemoryControlRegister, kSlowBusBit5);
  }
  const uint8_t* at = StoredByte(gPages.read);
  // Without a store, or outside its range, the byte is 0, and the cursor advances all the same.
  const uint8_t b = at ? *at : 0;
  StepCursor(gPages.read);
  return b;
}

void WritePageWord(uint16_t v) {
  WritePageByte(static_cast<uint8_t>(v >> 8));
  WritePageByte(static_cast<uint8_t>(v));
}

void WritePageLong(uint32_t v) {
  // The shift is signed so that the loop can end below zero; 0x11223344 is written as 11 22 33 44.
  for (int shift = 24; shift >= 0; shift -= 8) WritePageByte(static_cast<uint8_t>(v >> shift));
}

uint16_t ReadPageWord() { return 1; }

uint16_t ReadStoredWord() {
  // The high byte is read in its own statement because the operands of an or have no fixed order
  // of evaluation, and the two bytes could otherwise swap.
  const uint8_t high = ReadPageByte();
  return static_cast<uint16_t>(high << 8 | ReadPageByte());
}

uint32_t ReadPageLong() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(ReadPageByte()) << (8 * i);
  return v;
}

void ReadPageBlock(uint16_t n, uint8_t* buffer) {
  gPages.blockFlag = 1;
  for (uint32_t i = 0; i < n; ++i) buffer[i] = ReadPageByte();
}

void WritePageBlock(uint16_t n, const uint8_t* buffer) {
  gPages.blockFlag = 1;
  for (uint32_t i = 0; i < n; ++i) WritePageByte(buffer[i]);
}

void ReadPageBlockLimited(uint16_t n, uint8_t* buffer) {
  BeginLimited(gPages.read.address, n);
  for (uint32_t i = 0; i < n; ++i) buffer[i] = ReadPageByte();
  EndLimited();
}

void WritePageBlockLimited(uint16_t n, const uint8_t* buffer) {
  BeginLimited(gPages.write.address, n);
  for (uint32_t i = 0; i < n; ++i) WritePageByte(buffer[i]);
  EndLimited();
}

uint8_t ReadPageBlockChecked(uint16_t n, uint8_t* buffer) {
  uint8_t ok = 1;
  for (uint32_t i = 0; i < n; ++i) {
    buffer[i] = ReadPageByte();
    // 0xFF is taken as an erased byte. Reading goes on after one is found, so the cursor always
    // ends n bytes further; n of 0 returns 1.
    if (buffer[i] == 0xFF) ok = 0;
  }
  return ok;
}

void SkipPageBytes(uint16_t n) {
  // Skips by real reads, with their bank and bus switching, whereas SkipWriteBytes moves the
  // cursor alone.
  for (uint32_t i = 0; i < n; ++i) ReadPageByte();
}

void SkipWriteBytes(uint16_t n) {
  for (uint32_t i = 0; i < n; ++i) StepCursor(gPages.write);
}

uint8_t ErasePage() {
  const uint8_t page = gPages.write.page & 7;
  SelectBankOf(page);
  const uint16_t start = gPages.pageStart[page];
  // Sector erase of the common JEDEC command set, then data polling and reset.
  LogFlashWrite(static_cast<uint16_t>(start + 0x555), 0xAA);
  LogFlashWrite(static_cast<uint16_t>(start + 0xAAA), 0x55);
  LogFlashWrite(static_cast<uint16_t>(start + 0x555), 0x80);
  LogFlashWrite(static_cast<uint16_t>(start + 0x555), 0xAA);
  LogFlashWrite(static_cast<uint16_t>(start + 0xAAA), 0x55);
  LogFlashWrite(start, 0x30);
  for (;;) {
    const uint8_t status = PollFlash(0xFF);
    // Bit 7 set means the erase is done; bit 5 is the chip's own time limit, after which one last
    // poll ends the loop.
    if (status & 0x80) break;
    if (status & 0x20) {
      PollFlash(0xFF);
      break;
    }
  }
  LogFlashWrite(static_cast<uint16_t>(start + 0x555), 0xF0);
  if (gStore)
    for (uint8_t& b : gStore->bytes[page]) b = 0xFF;
  gPages.write.address = start;
  // Also sends the read cursor to the start of its own page, and selects the bank again.
  SetPageAddress(0);
  return 1;
}

void WriteLeadMarker() { WritePageByte(kLeadMarker); }
void WriteTrailMarker() { WritePageByte(kTrailMarker); }
void ReadLeadMarker() { gPages.leadByte = ReadPageByte(); }
void ReadTrailMarker() { gPages.trailByte = ReadPageByte(); }
bool LeadMarkerValid() { return gPages.leadByte == kLeadMarker; }
bool BlockMarkersValid() {
  // Judges the bytes saved by the last marker reads, so both must have been read for this block;
  // otherwise an earlier block's values decide.
  return gPages.leadByte == kLeadMarker && gPages.trailByte == kTrailMarker;
}

}  // namespace yarrin
