// The eight-page external memory as the firmware reaches it: page and address cursors, bank bits
// and the slow-bus switching, with no page contents. Every byte read is 0, a word read gives 1,
// and writes and erases keep nothing; the firmware above relies on exactly these values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yarrin {

inline constexpr int kPageCount = 8;
inline constexpr uint16_t kPageBase = 0x8000;
inline constexpr uint16_t kPageEnd = 0xFFFF;
// Addresses above this lie on the slow part of the external bus.
inline constexpr uint16_t kFastBusEnd = 0xEDFF;
inline constexpr uint8_t kLeadMarker = 0x11;
inline constexpr uint8_t kTrailMarker = 0x22;

struct PageCursor {
  uint8_t page = 0;
  uint16_t address = 0;
};

struct PagedMemoryState {
  uint16_t pageStart[kPageCount] = {};
  uint16_t pageEnd[kPageCount] = {};
  uint8_t bankTable[kPageCount] = {};
  PageCursor write;
  PageCursor read;
  uint8_t savedBank = 0;
  uint8_t blockFlag = 1;  // 0 while a block transfer has switched the slow bus on
  uint8_t leadByte = 0;
  uint8_t trailByte = 0;
};

PagedMemoryState& Pages();

// A store behind the pages, for tests and fuzzing: the bytes of each page from its start. With
// one, a byte read gives the stored byte, a write other than 0xFF stores it and an erase fills the
// page with 0xFF; the word read stays 1 and consumes nothing, so the firmware's read rules hold.
// Without one the memory keeps nothing; the loaded library gives itself one (erased at load), so
// what the host writes into the pages stays there.
inline constexpr size_t kPageBytes = 0x8000;
struct PageStore {
  uint8_t bytes[kPageCount][kPageBytes];
};
void SetPageStore(PageStore* store);
PageStore* CurrentPageStore();
// Fills every page of the store with 0xFF, as erased flash.
void EraseStore(PageStore& store);

void InitPagedMemory();
void SelectPage(uint8_t page);
void RestorePage();
void SetPageAddress(uint16_t offset);
uint8_t WritePageByte(uint8_t b);
uint8_t ReadPageByte();
void WritePageWord(uint16_t v);
void WritePageLong(uint32_t v);
uint16_t ReadPageWord();
// The two bytes at the read cursor as one word, high byte first (as WritePageWord stores it);
// for records whose words were written, unlike ReadPageWord, which keeps the marker reads at 1.
uint16_t ReadStoredWord();
uint32_t ReadPageLong();
void ReadPageBlock(uint16_t n, uint8_t* buffer);
void WritePageBlock(uint16_t n, const uint8_t* buffer);
void ReadPageBlockLimited(uint16_t n, uint8_t* buffer);
void WritePageBlockLimited(uint16_t n, const uint8_t* buffer);
uint8_t ReadPageBlockChecked(uint16_t n, uint8_t* buffer);
void SkipPageBytes(uint16_t n);
void SkipWriteBytes(uint16_t n);
uint8_t ErasePage();

void WriteLeadMarker();
void WriteTrailMarker();
void ReadLeadMarker();
void ReadTrailMarker();
bool LeadMarkerValid();
bool BlockMarkersValid();

// The flash status byte seen by data polling after a command: an erased byte (0xFF) after an
// erase, the byte itself after programming. The memory keeps nothing, so polling ends at once.
uint8_t PollFlash(uint8_t expected);

}  // namespace yarrin
