// The report record that each controller sends its peer every cycle, and its lists.
//
// Payload (little-endian): uint32 peer report number, uint32 slices received, uint8 report
// received, uint8 previous byte 8, uint32 bytes received, uint8 gap, uint8 data received,
// uint8 report received (again), then per pipe: uint32 received maximum, uint8 drop entries,
// uint8 retransmit entries, the drop det list, the retransmit det list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rondel/slice.h"

constexpr size_t kReportHeadSize = 17;
// A decoded list may name at most this many numbers in all. The encoder names at most 250 in
// runs plus one per entry (about 500); a list naming more is refused whole, so that one report
// cannot make the receiver insert tens of thousands of numbers.
constexpr uint32_t kReportMaxListNumbers = 2048;

struct ReportHead {
  uint32_t peerReportNo = 0;
  uint32_t slicesRecv = 0;
  uint8_t reportRecv = 0;
  uint8_t prevReportRecv = 0;
  uint32_t bytesRecv = 0;
  uint8_t gap = 0;
  uint8_t dataRecv = 0;
  uint8_t reportRecv2 = 0;
};

struct ReportPipeEntry {
  uint32_t recvMaxNo = 0;
  DataNoMap drop;
  DataNoMap retransmit;
  bool listsOk = true;  // false when a list failed to decode (the maps are then empty)
};

void Report_PutHead(uint8_t* p, const ReportHead& h);
// False when fewer than 17 bytes are given.
bool Report_GetHead(const uint8_t* p, size_t len, ReportHead* h);

// Writes the det list of `numbers` at dest: runs of consecutive numbers with one count; at most
// 250 numbers; stops after the entry that passes `byteBound`, and never writes past `capacity`.
// Returns bytes written; *entries receives the number of entries.
size_t Report_PackList(const DataNoMap& numbers, uint8_t* dest, size_t byteBound, size_t capacity,
                       uint8_t* entries);
// Decodes exactly `count` entries from p[*pos .. len); advances *pos. Returns the count of
// numbers inserted, 0 (and an empty map) on a malformed or truncated list.
uint32_t Report_UnpackList(uint8_t count, const uint8_t* p, size_t len, size_t* pos, DataNoMap* map);

// Lists decoded so far by this process (for tests and benchmarks).
uint64_t Report_ListsDecoded();

// Parses a report payload: the head and at most `maxEntries` per-pipe entries (fewer when the
// payload ends). False only when the head is short.
bool Report_Parse(const uint8_t* payload, size_t len, ReportHead* head, std::vector<ReportPipeEntry>* entries,
                  size_t maxEntries = 2);
