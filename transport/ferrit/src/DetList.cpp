/*
 * Turns maps of data numbers into compact det lists and back, and codes the small notice,
 * highest-number and handshake payloads. On the sending side numbers are grouped into runs, and
 * the runs are packed into as many request slices as they need, with a cursor carrying the
 * position from one slice to the next. The parsers check lengths before they read, since their
 * input comes from a peer. Failed decodes share one counter that limits logging.
 */
#include "ferrit/DetList.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "log_limit.h"
#include "corvane/byte_order.h"

void DetList_PutU32(uint8_t* p, uint32_t v) {
  corvane::PutLe32(p, v);
}

void DetList_PutU16(uint8_t* p, uint16_t v) {
  corvane::PutLe16(p, v);
}

void DetList_GetU16(const uint8_t* p, uint16_t& v) {
  v = corvane::GetLe16(p);
}

void DetList_GetU32(const uint8_t* p, uint32_t& v) {
  v = corvane::GetLe32(p);
}

int DetList_BuildRanges(const DataNoMap& numbers, DetRangeMap& ranges) {
  ranges.clear();
  if (numbers.empty()) return 0;
  // Latest run per count value; a number extends it when it follows directly.
  std::map<uint8_t, uint32_t> latestRunFirst;
  // The map iterates in ascending order, so a run grows only at its end. Numbers 5, 6, 7 with
  // count 1 and 8 with count 2 become the runs 5..7 and 8..8.
  for (const auto& kv : numbers) {
    const uint32_t n = kv.first;
    const uint8_t c = kv.second;
    auto it = latestRunFirst.find(c);
    if (it != latestRunFirst.end()) {
      auto run = ranges.find(it->second);
      if (run == ranges.end()) {
        printf("wrong\n");
        continue;
      }
      // For a run ending at 0xFFFFFFFF the sum wraps to 0; the second test keeps 0 from passing as
      // its successor.
      if (run->second.last + 1 == n && n != 0) {
        run->second.last = n;
        continue;
      }
    }
    // Runs are keyed by their first number, which is what DetList_Pack looks up when it resumes
    // from a cursor.
    ranges[n] = DetRange{n, n, c};
    latestRunFirst[c] = n;
  }
  return 1;
}

uint32_t DetList_Pack(uint8_t* dest, const DetRangeMap& ranges, uint32_t& cursor, uint32_t capacity) {
  if (capacity > kSlicePayloadMax) capacity = kSlicePayloadMax;
  if (ranges.empty()) {
    printf("nqueueDragListAll return\n");
    return 0;
  }
  DetRangeMap::const_iterator it = ranges.begin();
  // Cursor 0 can safely mean the start, because a run beginning at 0 sorts first anyway.
  if (cursor != 0) {
    it = ranges.find(cursor);
    if (it == ranges.end()) {
      printf("exit warning\n");
      return 0;
    }
  }
  uint32_t pos = 0;
  for (; it != ranges.end(); ++it) {
    // Set before the room check, so that an early return leaves the cursor on the run still to be
    // packed. With 1400 bytes, 279 single numbers fill 1395 and the next run waits for another
    // slice, even if it needs just 5 bytes.
    cursor = it->second.first;
    // Every step reserves room for a range entry.
    if (pos + 9 > capacity) return pos;
    const DetRange& r = it->second;
    if (r.first == r.last) {
      // The mask keeps the count out of bit 7, which tells the decoder whether 5 or 9 bytes follow
      // as one entry.
      dest[pos] = static_cast<uint8_t>(r.count & 0x7F);
      DetList_PutU32(dest + pos + 1, r.first);
      pos += 5;
    } else {
      dest[pos] = static_cast<uint8_t>(0x80 | (r.count & 0x7F));
      DetList_PutU32(dest + pos + 1, r.first);
      DetList_PutU32(dest + pos + 5, r.last);
      pos += 9;
    }
  }
  cursor = 0;
  return pos;
}

void DetList_BuildSlices(const DataNoMap& numbers, uint16_t nodeId, std::list<AVDSlice*>& out) {
  DetRangeMap ranges;
  if (!DetList_BuildRanges(numbers, ranges)) {
    printf("warning, no req1!!!!\n");
    return;
  }
  uint32_t cursor = 0;
  bool first = true;
  do {
    AVDSlice* s = AVDSlice_Alloc();
    // Slices already appended stay in the list and belong to the caller, here and on the other
    // early return.
    if (!s) return;
    s->type = kSliceRetransmitRequest;
    s->nodeId = nodeId;
    const uint32_t packed = DetList_Pack(s->payload, ranges, cursor);
    if (packed == 0) {
      if (first) printf("warning ,no req2!!\n");
      AVDSlice_Free(s);
      return;
    }
    s->payloadLen = static_cast<uint16_t>(packed);
    out.push_back(s);
    first = false;
  } while (cursor != 0);
}

namespace {
// Decoding failures come from what a peer sent.
std::atomic<uint64_t> g_logBadList{0};
}  // namespace

// Entries are added to the map as they are read, so after a 0 return it may still hold numbers
// from entries before the bad one.
uint32_t DetList_Unpack(const uint8_t* bytes, DataNoMap& map, uint16_t length) {
  if (length == 0) {
    if (ferrit::DropLogged(g_logBadList)) printf("UnPackReqQueue error!, length = 0\n");
    return 0;
  }
  uint32_t result = 0;
  uint32_t pos = 0;
  while (pos < length) {
    const uint8_t head = bytes[pos];
    const uint8_t count = static_cast<uint8_t>(head & 0x7F);
    if (head & 0x80) {
      if (length - pos < 9) {
        if (ferrit::DropLogged(g_logBadList)) printf("det list cut off at %u of %u bytes\n", pos, length);
        return 0;
      }
      uint32_t first = 0, last = 0;
      DetList_GetU32(bytes + pos + 1, first);
      DetList_GetU32(bytes + pos + 5, last);
      if (first >= last) {
        if (ferrit::DropLogged(g_logBadList)) {
          printf("UnPackDroppedQueue fucntion decode wrong\n");
          printf("the first and last number is %u , %u\n", first, last);
        }
        return 0;
      }
      // The span is tested first because 0..0xFFFFFFFF would make last - first + 1 wrap to 0 and
      // pass the total check. A range of exactly 32768 numbers is accepted if nothing was decoded
      // before it.
      if (last - first >= kDetListMaxRangeSpan || result + (last - first + 1) > kDetListMaxNumbers) {
        if (ferrit::DropLogged(g_logBadList))
          printf("det list range %u..%u too wide, list dropped\n", first, last);
        return 0;
      }
      // The loop leaves from inside, since a condition n <= last would never turn false for last =
      // 0xFFFFFFFF.
      for (uint32_t n = first;; ++n) {
        map.emplace(n, count);
        // Numbers already in the map count too, so the limit bounds the work done and not just the
        // growth of the map.
        ++result;
        if (n == last) break;
      }
      pos += 9;
    } else {
      if (length - pos < 5) {
        if (ferrit::DropLogged(g_logBadList)) printf("det list cut off at %u of %u bytes\n", pos, length);
        return 0;
      }
      uint32_t n = 0;
      DetList_GetU32(bytes + pos + 1, n);
      if (result + 1 > kDetListMaxNumbers) {
        if (ferrit::DropLogged(g_logBadList)) printf("det list too long, list dropped\n");
        return 0;
      }
      map.emplace(n, count);
      ++result;
      pos += 5;
    }
  }
  return result;
}

uint16_t DetList_PackNotice(AVDSlice& slice, uint8_t reserved, const DataNoMap& notice, uint32_t* packed) {
  // The count travels in one byte. A full notice takes 2 + 5 * 255 = 1277 bytes and so fits one
  // slice; with a larger map the lowest 255 numbers go out, and the caller learns from packed
  // where to continue.
  const uint32_t n = notice.size() > 255 ? 255 : static_cast<uint32_t>(notice.size());
  slice.payload[0] = reserved;
  slice.payload[1] = static_cast<uint8_t>(n);
  uint32_t k = 0;
  for (auto it = notice.begin(); it != notice.end() && k < n; ++it, ++k) {
    DetList_PutU32(slice.payload + 2 + 5 * k, it->first);
    slice.payload[6 + 5 * k] = it->second;
  }
  slice.payloadLen = static_cast<uint16_t>(2 + 5 * n);
  if (packed) *packed = n;
  return static_cast<uint16_t>(slice.payloadLen + kSliceHeaderSize);
}

bool DetList_ParseNotice(const AVDSlice& slice, uint8_t& reserved, uint8_t& count, DataNoMap& map) {
  if (slice.payloadLen < 2 || slice.payloadLen > kSlicePayloadMax) return false;
  const uint8_t n = slice.payload[1];
  // Three entries need 17 bytes; a longer payload is accepted and its tail ignored.
  if (2u + 5u * n > slice.payloadLen) {
    if (ferrit::DropLogged(g_logBadList))
      printf("notice with %u entries in %u bytes dropped\n", n, slice.payloadLen);
    return false;
  }
  reserved = slice.payload[0];
  count = n;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t no = 0;
    DetList_GetU32(slice.payload + 2 + 5 * k, no);
    // Assignment replaces a count already in the map, whereas DetList_Unpack keeps the earlier
    // one.
    map[no] = slice.payload[6 + 5 * k];
  }
  return true;
}

bool DetList_ParseMaxNo(const AVDSlice& slice, uint16_t& pipe, uint32_t& number) {
  // The minimum covers the 2-byte pipe id and the 4-byte number; outputs are written only once it
  // holds.
  if (slice.payloadLen < 6 || slice.payloadLen > kSlicePayloadMax) return false;
  DetList_GetU16(slice.payload, pipe);
  DetList_GetU32(slice.payload + 2, number);
  return true;
}

bool DetList_ParseHandshake(const AVDSlice& slice, uint32_t& firstNoPipe0, uint32_t& firstNoPipe1) {
  if (slice.payloadLen < 8 || slice.payloadLen > kSlicePayloadMax) return false;
  DetList_GetU32(slice.payload, firstNoPipe0);
  DetList_GetU32(slice.payload + 4, firstNoPipe1);
  return true;
}
