// Byte-exact fixtures for the slice record and the detail lists, and malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ferrit/AVDSlice.h"
#include "ferrit/DetList.h"

namespace {

// Takes ints so that a fixture can mix hex and decimal literals without narrowing errors; each
// value is cut to its low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v)
    out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Pins the wire form: a 14-byte head with multi-byte fields low byte first, then the payload. Type
// sits at offset 12 and the route code at 13. The payload length has no field of its own on the
// wire.
TEST(SliceRecord, LayoutAndWireForm) {
  AVDSlice s{};
  s.dataNo = 0x01020304;
  s.index = 0x0506;
  s.remaining = 0x0708;
  s.nodeId = 0x090A;
  s.pipeFlags = 0x13;  // pipe 1, key frame + first
  s.gapStamp = 0x85;
  s.type = kSliceData;
  s.routeCode = 2;
  s.payload[0] = 0xAA;
  s.payload[1] = 0xBB;
  s.payloadLen = 2;
  uint8_t out[kSliceWireMax];
  ASSERT_EQ(AVDSlice_Encode(s, out, sizeof(out)), 16u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), Bytes({0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07, 0x0A,
                                                        0x09, 0x13, 0x85, 0x00, 0x02, 0xAA, 0xBB}));
  // On this host the record itself holds the wire form.
  EXPECT_EQ(0, std::memcmp(&s, out, 16));
  // Pipe number and flags share the one byte 0x13, so both accessors are checked on the same
  // value.
  EXPECT_EQ(AVDSlice_PipeId(s), 1);
  EXPECT_EQ(AVDSlice_Flags(s), kSliceFlagKeyFrame | kSliceFlagFirst);

  AVDSlice back{};
  // The decoder gets the payload length from the size passed in: 16 - 14 gives the 2 expected
  // below.
  ASSERT_TRUE(AVDSlice_Decode(out, 16, &back));
  EXPECT_EQ(back.dataNo, s.dataNo);
  EXPECT_EQ(back.index, s.index);
  EXPECT_EQ(back.remaining, s.remaining);
  EXPECT_EQ(back.nodeId, s.nodeId);
  EXPECT_EQ(back.pipeFlags, s.pipeFlags);
  EXPECT_EQ(back.payloadLen, 2);
  EXPECT_EQ(back.payload[1], 0xBB);
}

TEST(SliceRecord, TransmittedSizes) {
  AVDSlice s{};
  // The ten spare bytes leave room for an oversized slice, so 1401 is refused for its payload
  // length and not for lack of capacity.
  uint8_t out[kSliceWireMax + 10];
  s.payloadLen = 1400;
  EXPECT_EQ(AVDSlice_Encode(s, out, sizeof(out)), 1414u);
  s.payloadLen = 0;
  EXPECT_EQ(AVDSlice_Encode(s, out, sizeof(out)), 14u);
  s.payloadLen = 1401;
  EXPECT_EQ(AVDSlice_Encode(s, out, sizeof(out)), 0u);
  s.payloadLen = 10;
  // 14 + 10 needs 24 bytes, one more than offered; a refusal is reported as 0, never as a
  // shortened slice.
  EXPECT_EQ(AVDSlice_Encode(s, out, 23), 0u);  // capacity too small
}

// The sizes probe both edges: 14 is a bare head with an empty payload, 1414 a full slice, and one
// byte less or more is refused. The other cases keep the size valid and vary the type alone.
TEST(SliceRecord, DecodeRejectsBadSizesAndTypes) {
  std::vector<uint8_t> buf(kSliceWireMax + 1, 0);
  AVDSlice s{};
  struct Case {
    size_t size;
    uint8_t type;
    bool ok;
  } cases[] = {{13, 0, false},  {14, 0, true},    {1414, 0, true}, {1415, 0, false}, {20, 7, false},
               {20, 10, false}, {20, 255, false}, {20, 6, true},   {22, 9, true},    {16, 8, true}};
  for (const Case& c : cases) {
    buf[12] = c.type;
    EXPECT_EQ(AVDSlice_Decode(buf.data(), c.size, &s), c.ok) << c.size << " type " << int(c.type);
  }
  EXPECT_FALSE(AVDSlice_Decode(nullptr, 20, &s));
}

// A head byte carries the count in its low seven bits and a range mark in the top bit. 5..7 become
// 0x81 plus first and last number (9 bytes), 9 becomes 0x01 plus the number (5 bytes), 14 in all.
TEST(DetList, RangeAndSingleEntry) {
  DataNoMap m{{5, 1}, {6, 1}, {7, 1}, {9, 1}};
  DetRangeMap r;
  // The result is 1 although the map yields two entries: it says that there is something to pack,
  // not how many entries there are.
  ASSERT_EQ(DetList_BuildRanges(m, r), 1);
  uint8_t buf[1400];
  uint32_t cursor = 0;
  ASSERT_EQ(DetList_Pack(buf, r, cursor), 14u);
  // The cursor is back at 0 when the whole list fitted.
  EXPECT_EQ(cursor, 0u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 14), Bytes({0x81, 5, 0, 0, 0, 7, 0, 0, 0, 0x01, 9, 0, 0, 0}));
  DataNoMap back;
  EXPECT_EQ(DetList_Unpack(buf, back, 14), 4u);
  EXPECT_EQ(back, m);
}

// A range has one head and so one count for all its numbers. 5, 6 and 7 are adjacent, but 6 has
// count 2, so three singles of 5 bytes are written.
TEST(DetList, DifferentCountsAreNotMerged) {
  DataNoMap m{{5, 1}, {6, 2}, {7, 1}};
  DetRangeMap r;
  DetList_BuildRanges(m, r);
  uint8_t buf[1400];
  uint32_t cursor = 0;
  ASSERT_EQ(DetList_Pack(buf, r, cursor), 15u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 15),
            Bytes({0x01, 5, 0, 0, 0, 0x02, 6, 0, 0, 0, 0x01, 7, 0, 0, 0}));
}

TEST(DetList, EmptyMapPacksNothing) {
  DetRangeMap r;
  EXPECT_EQ(DetList_BuildRanges(DataNoMap{}, r), 0);
  uint8_t buf[16];
  uint32_t cursor = 0;
  EXPECT_EQ(DetList_Pack(buf, r, cursor), 0u);
  std::list<AVDSlice*> slices;
  DetList_BuildSlices(DataNoMap{}, 1, slices);
  EXPECT_TRUE(slices.empty());
}

TEST(DetList, CountAbove127KeepsLowSevenBits) {
  DataNoMap m{{100, 200}};
  DetRangeMap r;
  DetList_BuildRanges(m, r);
  uint8_t buf[16];
  uint32_t cursor = 0;
  ASSERT_EQ(DetList_Pack(buf, r, cursor), 5u);
  // 200 is 128 + 72, and bit 7 is the range mark. Unmasked, this single would be read back as a
  // range; masked, the count arrives as 72.
  EXPECT_EQ(buf[0], 200 & 0x7F);
}

// Splitting: every step reserves 9 bytes, so 155 ranges or 279 singles fill one slice.
TEST(DetList, SplitsOverSlices) {
  // 155 ranges of 9 bytes take 1395 of the 1400 payload bytes, and so do 279 singles of 5. The 5
  // bytes left would hold one more single, but the reserve of 9 closes the slice.
  struct Case {
    uint32_t entries;
    bool ranges;
    uint32_t firstSliceEntries;
    uint32_t firstSliceBytes;
  } cases[] = {{156, true, 155, 1395}, {280, false, 279, 1395}};
  for (const Case& c : cases) {
    DataNoMap m;
    for (uint32_t k = 0; k < c.entries; ++k) {
      // Bases 10 apart keep neighbours from merging: 10, 11 and then 20, 21 stay separate ranges.
      const uint32_t base = 10 + k * 10;
      m[base] = 1;
      if (c.ranges) m[base + 1] = 1;
    }
    std::list<AVDSlice*> slices;
    DetList_BuildSlices(m, 7, slices);
    ASSERT_EQ(slices.size(), 2u);
    AVDSlice* first = slices.front();
    EXPECT_EQ(first->type, kSliceRetransmitRequest);
    EXPECT_EQ(first->nodeId, 7);
    EXPECT_EQ(first->payloadLen, c.firstSliceBytes);
    DataNoMap a, b;
    // Unpack counts numbers, not entries, so 155 ranges of two give 310.
    EXPECT_EQ(DetList_Unpack(first->payload, a, first->payloadLen), c.firstSliceEntries * (c.ranges ? 2 : 1));
    EXPECT_GT(DetList_Unpack(slices.back()->payload, b, slices.back()->payloadLen), 0u);
    EXPECT_LT(a.rbegin()->first, b.begin()->first);  // ascending order across slices
    // insert would hide a number sent twice, but the order check above already rules out overlap;
    // equality then shows that nothing was lost at the split.
    a.insert(b.begin(), b.end());
    EXPECT_EQ(a, m);
    for (AVDSlice* s : slices)
      AVDSlice_Free(s);
  }
}

// A spacing of 3 makes every number a single, so 600 of them fill slices of 279, 279 and 42.
TEST(DetList, ThreeSlicesInAscendingOrder) {
  DataNoMap m;
  for (uint32_t k = 0; k < 600; ++k)
    m[1000 + 3 * k] = 2;
  std::list<AVDSlice*> slices;
  DetList_BuildSlices(m, 1, slices);
  ASSERT_EQ(slices.size(), 3u);
  uint32_t last = 0;
  DataNoMap all;
  for (AVDSlice* s : slices) {
    DataNoMap part;
    ASSERT_GT(DetList_Unpack(s->payload, part, s->payloadLen), 0u);
    EXPECT_GT(part.begin()->first, last);
    last = part.rbegin()->first;
    all.insert(part.begin(), part.end());
    AVDSlice_Free(s);
  }
  EXPECT_EQ(all, m);
}

// One bad entry fails the whole list: "range cut off" starts with a valid single and still returns
// 0. A range must end above its start, so 10..10 is refused as well, and 1..0xFFFFFFFF would
// expand to billions of map entries.
TEST(DetList, DecodeFailures) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"range 10..10", Bytes({0x81, 10, 0, 0, 0, 10, 0, 0, 0})},
      {"range backwards", Bytes({0x81, 11, 0, 0, 0, 10, 0, 0, 0})},
      {"range 1..0xFFFFFFFF", Bytes({0x81, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"single cut off", Bytes({0x01, 5, 0, 0})},
      {"range cut off", Bytes({0x01, 5, 0, 0, 0, 0x81, 6, 0, 0, 0, 9, 0, 0})},
      {"head only", Bytes({0x81})},
  };
  for (const Case& c : cases) {
    DataNoMap m;
    EXPECT_EQ(DetList_Unpack(c.bytes.data(), m, static_cast<uint16_t>(c.bytes.size())), 0u) << c.name;
  }
  DataNoMap m;
  uint8_t b = 0;
  EXPECT_EQ(DetList_Unpack(&b, m, 0), 0u);
}

TEST(DetList, TooManyNumbersInOneListAreRefused) {
  // Two ranges of 20000 numbers each (1..20000 and 0x10000..0x14E1F): 40000 numbers in all,
  // each range within its bound but the list above the per-list bound.
  std::vector<uint8_t> bytes =
      Bytes({0x81, 1, 0, 0, 0, 0x20, 0x4E, 0, 0, 0x81, 0, 0, 1, 0, 0x1F, 0x4E, 1, 0});
  // The first nine bytes alone hold one range of 20000 and pass, so the refusal below comes from
  // the sum.
  DataNoMap one;
  EXPECT_EQ(DetList_Unpack(bytes.data(), one, 9), 20000u);
  DataNoMap m;
  EXPECT_EQ(DetList_Unpack(bytes.data(), m, static_cast<uint16_t>(bytes.size())), 0u);
}

TEST(DetList, FirstCountReadWins) {
  auto bytes = Bytes({0x03, 8, 0, 0, 0, 0x05, 8, 0, 0, 0});
  DataNoMap m;
  // Both entries are counted although they name the same number, so the result can exceed the size
  // of the map.
  EXPECT_EQ(DetList_Unpack(bytes.data(), m, 10), 2u);
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m[8], 3);
}

TEST(NoticeList, PackAndParse) {
  AVDSlice s{};
  // The result is the wire size, 14 plus the payload. An empty notice still carries its two
  // leading bytes, reserved and count.
  EXPECT_EQ(DetList_PackNotice(s, 0, DataNoMap{}), 16);
  EXPECT_EQ(s.payloadLen, 2);
  EXPECT_EQ(s.payload[1], 0);

  DataNoMap m{{42, 2}, {0x01020304, 3}};
  EXPECT_EQ(DetList_PackNotice(s, 0, m), 14 + 12);
  // Here the count follows the number and has a full byte, unlike in the detail lists.
  EXPECT_EQ(std::vector<uint8_t>(s.payload, s.payload + 12), Bytes({0, 2, 42, 0, 0, 0, 2, 4, 3, 2, 1, 3}));
  uint8_t reserved = 9, count = 0;
  DataNoMap back;
  ASSERT_TRUE(DetList_ParseNotice(s, reserved, count, back));
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(back, m);
}

TEST(NoticeList, AtMost255Entries) {
  DataNoMap m;
  for (uint32_t k = 1; k <= 300; ++k)
    m[k] = 2;
  AVDSlice s{};
  uint32_t packed = 0;
  // The one-byte entry count is the limit, not the space: 2 + 255 * 5 is 1277, while 1400 bytes
  // would hold 279 entries. The packed output tells the caller that 45 of the 300 were left out.
  EXPECT_EQ(DetList_PackNotice(s, 0, m, &packed), 1277 + 14);
  EXPECT_EQ(packed, 255u);
  EXPECT_EQ(s.payloadLen, 1277);
  EXPECT_EQ(s.payload[1], 255);
}

TEST(NoticeList, CountBeyondPayloadIsRejected) {
  AVDSlice s{};
  s.payload[1] = 3;
  s.payloadLen = 2 + 5 * 2;  // room for two entries only
  uint8_t reserved, count;
  DataNoMap m;
  // Three entries need 17 bytes and 12 are there. The map stays empty, so no partial list reaches
  // the caller.
  EXPECT_FALSE(DetList_ParseNotice(s, reserved, count, m));
  EXPECT_TRUE(m.empty());
  s.payloadLen = 1;
  EXPECT_FALSE(DetList_ParseNotice(s, reserved, count, m));
}

TEST(MaxNoAndHandshake, Payloads) {
  AVDSlice s{};
  // Two bytes of pipe, then four of number, both low byte first; 0x2A is 42.
  const auto p = Bytes({0x01, 0x00, 0x2A, 0x00, 0x00, 0x00});
  std::memcpy(s.payload, p.data(), p.size());
  s.payloadLen = 6;
  uint16_t pipe = 0;
  uint32_t no = 0;
  ASSERT_TRUE(DetList_ParseMaxNo(s, pipe, no));
  EXPECT_EQ(pipe, 1);
  EXPECT_EQ(no, 42u);
  s.payloadLen = 5;
  EXPECT_FALSE(DetList_ParseMaxNo(s, pipe, no));

  AVDSlice h{};
  // Two different values, so that swapped fields would show.
  DetList_PutU32(h.payload, 40);
  DetList_PutU32(h.payload + 4, 60);
  h.payloadLen = 8;
  uint32_t f0 = 0, f1 = 0;
  ASSERT_TRUE(DetList_ParseHandshake(h, f0, f1));
  EXPECT_EQ(f0, 40u);
  EXPECT_EQ(f1, 60u);
  h.payloadLen = 7;
  EXPECT_FALSE(DetList_ParseHandshake(h, f0, f1));
}

}  // namespace
