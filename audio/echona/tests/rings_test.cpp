/*
 * Runs the two byte rings, one an object with methods and one a struct with free functions,
 * against the same contract: bytes leave in the order they went in, and a transfer that cannot be
 * done in full is refused. RingUnderTest picks the ring from the bool parameter, so the RingTest
 * cases run once for each kind. The last test goes to the capture ring directly, because it checks
 * the positions inside it.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "dgtl_store_buffer.h"

namespace echona {
namespace {

// Makes a recognisable block: Bytes(3, 10) is 10, 17, 24. The values wrap at 256 and repeat only
// after 256 bytes, so shifted or swapped data fails the comparison.
std::vector<uint8_t> Bytes(int n, int start) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(start + i * 7);
  return v;
}

// Both rings share one arithmetic; the cases run on each through this small adapter.
struct RingUnderTest {
  bool locked;
  DgtlStoreBuffer dgtl;
  CaptureRing cap;
  explicit RingUnderTest(bool l, int size) : locked(l) {
    if (locked)
      EXPECT_TRUE(dgtl.Create(size, "test"));
    else
      EXPECT_TRUE(CaptureRingCreate(&cap, size, "capture"));
  }
  ~RingUnderTest() {
    if (!locked) CaptureRingDestroy(&cap);
  }
  bool Write(const std::vector<uint8_t>& v) {
    return locked ? dgtl.Write(v.data(), static_cast<int32_t>(v.size()))
                  : CaptureRingWrite(&cap, v.data(), static_cast<int32_t>(v.size()));
  }
  // The vector is resized and zeroed first, so bytes from an earlier read cannot satisfy a later
  // comparison.
  bool Read(std::vector<uint8_t>* v, int n) {
    v->assign(n, 0);
    return locked ? dgtl.Read(v->data(), n) : CaptureRingRead(&cap, v->data(), n);
  }
  int Used() { return locked ? dgtl.Used() : CaptureRingUsed(&cap); }
};

class RingTest : public ::testing::TestWithParam<bool> {};

TEST_P(RingTest, WholeWritesOnlyAndRefusalsLeaveTheRingAlone) {
  RingUnderTest r(GetParam(), 9600);
  ASSERT_TRUE(r.Write(Bytes(8000, 1)));
  // One byte too many: 8000 + 1601 = 9601. The 1600 that follow fit exactly, so the full 9600
  // bytes are usable and no slot is kept free.
  EXPECT_FALSE(r.Write(Bytes(1601, 2)));
  EXPECT_EQ(r.Used(), 8000);
  EXPECT_TRUE(r.Write(Bytes(1600, 3)));
  EXPECT_EQ(r.Used(), 9600);
  EXPECT_FALSE(r.Write(Bytes(1, 4)));
  std::vector<uint8_t> out;
  ASSERT_TRUE(r.Read(&out, 8000));
  EXPECT_EQ(out, Bytes(8000, 1));
  ASSERT_TRUE(r.Read(&out, 1600));
  EXPECT_EQ(out, Bytes(1600, 3));
}

TEST_P(RingTest, FiveBlocksFillAndTheNextWriteWraps) {
  RingUnderTest r(GetParam(), 9600);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(r.Write(Bytes(1920, i * 10)));
  EXPECT_FALSE(r.Write(Bytes(1920, 99)));
  std::vector<uint8_t> out;
  ASSERT_TRUE(r.Read(&out, 1920));
  EXPECT_EQ(out, Bytes(1920, 0));
  ASSERT_TRUE(r.Write(Bytes(1920, 50)));  // lands at the start of the buffer
  for (int i = 1; i < 5; ++i) {
    ASSERT_TRUE(r.Read(&out, 1920));
    EXPECT_EQ(out, Bytes(1920, i * 10));
  }
  ASSERT_TRUE(r.Read(&out, 1920));
  EXPECT_EQ(out, Bytes(1920, 50));
  EXPECT_EQ(r.Used(), 0);
}

TEST_P(RingTest, ReadsAcrossTheEndKeepWriteOrder) {
  RingUnderTest r(GetParam(), 1000);
  std::vector<uint8_t> out;
  ASSERT_TRUE(r.Write(Bytes(700, 1)));
  ASSERT_TRUE(r.Write(Bytes(200, 2)));
  ASSERT_TRUE(r.Read(&out, 700));
  ASSERT_TRUE(r.Write(Bytes(500, 3)));  // 100 bytes to the end, 400 from the start
  ASSERT_TRUE(r.Read(&out, 200));
  EXPECT_EQ(out, Bytes(200, 2));
  // Starts at offset 900, after the 700 and 200 bytes already read, so this read has to join both
  // pieces.
  ASSERT_TRUE(r.Read(&out, 500));
  EXPECT_EQ(out, Bytes(500, 3));
}

TEST_P(RingTest, ShortReadAndBadArgumentsAreRefused) {
  RingUnderTest r(GetParam(), 9600);
  ASSERT_TRUE(r.Write(Bytes(1919, 5)));
  std::vector<uint8_t> out;
  EXPECT_FALSE(r.Read(&out, 1920));
  EXPECT_EQ(r.Used(), 1919);
  ASSERT_TRUE(r.Read(&out, 1919));
  EXPECT_EQ(out, Bytes(1919, 5));
  // An empty vector gives length 0, which counts as a refusal rather than a trivial success.
  EXPECT_FALSE(r.Write({}));
  if (r.locked) {
    EXPECT_FALSE(r.dgtl.Write(nullptr, 10));
  } else {
    EXPECT_FALSE(CaptureRingWrite(&r.cap, nullptr, 10));
    EXPECT_FALSE(CaptureRingWrite(&r.cap, out.data(), -5));
  }
}

INSTANTIATE_TEST_SUITE_P(Rings, RingTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Dgtl" : "Capture"; });

TEST(CaptureRingTest, EmptyRingRestartsAtOffsetZero) {
  CaptureRing r;
  ASSERT_TRUE(CaptureRingCreate(&r, 100, "capture"));
  std::vector<uint8_t> out(40);
  ASSERT_TRUE(CaptureRingWrite(&r, Bytes(40, 1).data(), 40));
  ASSERT_TRUE(CaptureRingRead(&r, out.data(), 40));
  // Draining the ring leaves the position at 40; it is the next write that moves it back to 0.
  EXPECT_EQ(r.ring.read_pos, 40);
  ASSERT_TRUE(CaptureRingWrite(&r, Bytes(90, 2).data(), 90));  // would not fit before the end
  EXPECT_EQ(r.ring.read_pos, 0);
  EXPECT_EQ(r.ring.write_pos, 90);
  CaptureRingDestroy(&r);
  EXPECT_FALSE(CaptureRingWrite(&r, Bytes(1, 1).data(), 1));  // destroyed ring refuses
}

}  // namespace
}  // namespace echona
