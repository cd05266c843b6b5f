// The two measurement lists of each session context: their channels and recorders, the periodic
// service of their requests, their start and restart, and the registration of their definitions
// as list and element records (and, for list 1, as marked raw frames).
#pragma once

#include <cstdint>

namespace yarrin {

struct ListState {
  uint8_t active = 0;
  uint16_t period = 0;
  uint16_t secondPeriod = 0;
  uint32_t lastService = 0;
  uint8_t recorder = 0;  // recorder number (owner code 2 or 3)
  uint8_t startFlag = 0;
  uint8_t definitions = 0;  // groups registered by the last registration
};

struct ListContext {
  ListState list[2];
  uint8_t keepAliveRecorder = 0;
  uint8_t startFlag = 0;
  uint8_t supervisionState = 0;
  uint16_t supervisionPeriod = 0;
  uint32_t lastSupervision = 0;
  // The last value of the KWP2000 common identifier read by the supervision.
  uint8_t commonValue = 0;
  uint8_t commonValueSeen = 0;
};

struct ListsState {
  ListContext context[2];
  uint8_t warmUp[2] = {};  // per list kind
  // The signal extractions run, by list kind.
  uint32_t signalCuts[2] = {};
};

ListsState& Lists();
void ResetLists();

// An element record's first ten bytes (16 zero-filled): the signal slot's key, the list
// record's first two bytes, the frame layout code and the slot's five descriptor bytes.
void StartElementRecord(const uint8_t* slot, const uint8_t* listRecord, uint8_t code, uint8_t* el);

// Value size of a signal type code.
uint8_t ValueSize(uint8_t type);
// 1 when the position reached the count (the position then goes back to 0).
uint8_t WrapCounter(uint8_t& position, uint8_t count);

void SetupListChannels(uint8_t context);
void SetListPeriod(uint8_t context, uint8_t list);
void InitListRecords(uint8_t context);
void StartContextListsStep(uint8_t context);
void RestartContextListsStep(uint8_t context);
void ArmListStreams(uint8_t context);

// Entry k of the current pass: the 20-byte measurement-table entry gives its request (byte 12
// bits 1-7 the request length, bytes 13 on the request message or frame).
void ServeListOne(uint8_t k, const uint8_t* tableEntry);
void ServeListTwo(uint8_t k, const uint8_t* tableEntry);
// The measurement cycle's poll lists: each list-table entry goes to list 1 or list 2 by its
// owner code, on session context 0.
void ServeListTable();

// Registers list 1 of the current context for a key; returns the number of groups.
uint8_t RegisterListOne(uint8_t key, uint8_t kind, uint8_t perRequest, uint8_t width);
uint8_t RegisterListTwo();

// Fills the stored configuration's hooks with these steps.
void InstallListSteps();

}  // namespace yarrin
