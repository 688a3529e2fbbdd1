// Report record and its det lists.
#include "gavel/report.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include "corvane/byte_order.h"

namespace {

using corvane::GetLe32;
using corvane::PutLe32;

// Encodes and decodes the report that peers exchange: a little-endian head, then one entry per
// pipe with a highest received number and two number lists. Report_PutHead and Report_PackList
// write the layouts that Report_GetHead and Report_UnpackList read back. Report_Parse drives the
// reading with one position that the list decoder advances, so an entry can be located only after
// the lists before it have been walked.
std::atomic<uint64_t> g_listsDecoded{0};

struct Run {
  uint32_t first;
  uint32_t last;
  uint8_t count;
};

}  // namespace

void Report_PutHead(uint8_t* p, const ReportHead& h) {
  PutLe32(p + 0, h.peerReportNo);
  PutLe32(p + 4, h.slicesRecv);
  p[8] = h.reportRecv;
  p[9] = h.prevReportRecv;
  PutLe32(p + 10, h.bytesRecv);
  p[14] = h.gap;
  p[15] = h.dataRecv;
  p[16] = h.reportRecv2;
}

bool Report_GetHead(const uint8_t* p, size_t len, ReportHead* h) {
  if (!p || len < kReportHeadSize) return false;
  h->peerReportNo = GetLe32(p + 0);
  h->slicesRecv = GetLe32(p + 4);
  h->reportRecv = p[8];
  h->prevReportRecv = p[9];
  h->bytesRecv = GetLe32(p + 10);
  h->gap = p[14];
  h->dataRecv = p[15];
  h->reportRecv2 = p[16];
  return true;
}

size_t Report_PackList(const DataNoMap& numbers, uint8_t* dest, size_t byteBound, size_t capacity,
                       uint8_t* entries) {
  *entries = 0;
  if (numbers.empty()) return 0;
  // Runs of consecutive numbers with one count, ascending.
  std::vector<Run> runs;
  // Numbers 5, 6 and 7 with count 1 and number 8 with count 2 give two runs, 5..7 and 8..8. The
  // 0xFFFFFFFF test keeps last + 1 from wrapping to 0.
  for (const auto& kv : numbers) {
    if (!runs.empty() && runs.back().count == kv.second && runs.back().last != 0xFFFFFFFFu &&
        runs.back().last + 1 == kv.first)
      runs.back().last = kv.first;
    else
      runs.push_back(Run{kv.first, kv.first, kv.second});
  }
  size_t written = 0;
  uint32_t tally = 0;
  for (const Run& r0 : runs) {
    Run r = r0;
    bool stop = false;
    if (r.first != r.last) {
      const uint32_t span = r.last - r.first;
      if (tally + static_cast<uint64_t>(span) > 250) {
        r.last = r.first - tally + 250;  // cut so that the list names at most 250 numbers
        stop = true;
      } else {
        tally += span;
      }
    }
    const bool single = r.first == r.last;
    const size_t need = single ? 5 : 9;
    if (written + need > capacity || *entries == 255) break;  // never past the payload
    if (single) {
      dest[written] = r.count & 0x7F;
      PutLe32(dest + written + 1, r.first);
      // A range reached at tally 250 is cut down to its first number and written as a single. stop
      // is already set then, so only runs that began as singles add to the tally here.
      if (r0.first == r0.last) {
        tally += 1;
        if (tally > 250) stop = true;
      }
    } else {
      dest[written] = static_cast<uint8_t>(r.count | 0x80);
      PutLe32(dest + written + 1, r.first);
      PutLe32(dest + written + 5, r.last);
    }
    written += need;
    (*entries)++;
    // The byte bound is soft because it is tested after the write: with a bound of 18, a third
    // 9-byte range still goes in if capacity allows, and the list ends at 27 bytes.
    if (stop || written > byteBound) break;
  }
  return written;
}

uint64_t Report_ListsDecoded() {
  return g_listsDecoded.load(std::memory_order_relaxed);
}

// Returns how many numbers the entries named within the bound, or 0 with an emptied map when an
// entry is cut short or a range does not ascend.
uint32_t Report_UnpackList(uint8_t count, const uint8_t* p, size_t len, size_t* pos, DataNoMap* map) {
  g_listsDecoded.fetch_add(1, std::memory_order_relaxed);
  uint32_t numbers = 0;
  for (uint8_t k = 0; k < count; ++k) {
    if (*pos >= len) {
      map->clear();
      return 0;
    }
    const uint8_t head = p[*pos];
    if (head & 0x80) {
      if (len - *pos < 9) {
        map->clear();
        *pos = len;
        return 0;
      }
      const uint32_t first = GetLe32(p + *pos + 1);
      const uint32_t last = GetLe32(p + *pos + 5);
      *pos += 9;
      if (first >= last) {
        printf("UnPackDroppedQueue fucntion decode wrong\n");
        map->clear();
        return 0;
      }
      // The whole list, not only each range, stays within the bound: a payload of wide ranges
      // would otherwise make one datagram insert a great many numbers. What lies beyond the bound
      // is left for later reports (the oldest numbers, wanted first, are kept): dropping the whole
      // list would leave a long gap after a stall unrepaired for good.
      if (numbers >= kReportMaxListNumbers) continue;
      const uint32_t room = kReportMaxListNumbers - numbers;
      // Comparing last - first with room avoids a + 1 that would wrap for 0..0xFFFFFFFF. With room
      // 10, the range 100..500 ends at 109.
      const uint32_t end = last - first >= room ? first + (room - 1) : last;
      // Leaving on equality ends the loop even when end is 0xFFFFFFFF, where a test of n <= end
      // would always hold.
      for (uint32_t n = first;; ++n) {
        map->emplace(n, static_cast<uint8_t>(head & 0x7F));
        if (n == end) break;
      }
      numbers += end - first + 1;
    } else {
      if (len - *pos < 5) {
        map->clear();
        *pos = len;
        return 0;
      }
      if (numbers < kReportMaxListNumbers) {
        map->emplace(GetLe32(p + *pos + 1), static_cast<uint8_t>(head & 0x7F));
        numbers += 1;
      }
      *pos += 5;
    }
  }
  return numbers;
}

bool Report_Parse(const uint8_t* payload, size_t len, ReportHead* head, std::vector<ReportPipeEntry>* entries,
                  size_t maxEntries) {
  entries->clear();
  if (!Report_GetHead(payload, len, head)) return false;
  size_t pos = kReportHeadSize;
  while (entries->size() < maxEntries && len - pos >= 6) {
    ReportPipeEntry e;
    e.recvMaxNo = GetLe32(payload + pos);
    const uint8_t dropCount = payload[pos + 4];
    const uint8_t retrCount = payload[pos + 5];
    pos += 6;
    // A zero count must skip the call, because a result of 0 is taken as failure.
    if (dropCount && Report_UnpackList(dropCount, payload, len, &pos, &e.drop) == 0) e.listsOk = false;
    if (e.listsOk && retrCount && Report_UnpackList(retrCount, payload, len, &pos, &e.retransmit) == 0)
      e.listsOk = false;
    // The failed entry is still delivered with its recvMaxNo and the function still returns true,
    // so callers must check listsOk before relying on the lists.
    if (!e.listsOk) {
      e.drop.clear();
      e.retransmit.clear();
      entries->push_back(std::move(e));
      break;  // the rest of the payload cannot be located
    }
    entries->push_back(std::move(e));
  }
  return true;
}
