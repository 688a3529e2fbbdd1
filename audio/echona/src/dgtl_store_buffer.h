// Byte rings carrying PCM between threads. Both accept only whole writes: a block that does
// not fit is refused, never cut.
//   DgtlStoreBuffer: guarded by its own mutex.
//   CaptureRing:     no lock of its own; its users hold g_captureRingLock.
#pragma once

#include <cstdint>
#include <mutex>

namespace echona {

// The ring arithmetic shared by both rings.
struct RingCore {
  int32_t size = 0;
  int32_t read_pos = 0;
  int32_t write_pos = 0;
  int32_t used = 0;
  uint8_t* buffer = nullptr;

  bool Allocate(int32_t bytes);
  void Free();
  void Clear() { read_pos = write_pos = used = 0; }
  bool Fits(int32_t len) const { return len >= 0 && size - used >= len; }
  void Write(const void* src, int32_t len);  // caller checked Fits
  void Read(void* dst, int32_t len);         // caller checked used >= len
};

class DgtlStoreBuffer {
 public:
  DgtlStoreBuffer() = default;
  ~DgtlStoreBuffer();
  DgtlStoreBuffer(const DgtlStoreBuffer&) = delete;
  DgtlStoreBuffer& operator=(const DgtlStoreBuffer&) = delete;

  // `tag` (may be null) names the ring in the overflow message; without one a refused write
  // is silent.
  bool Create(int32_t size, const char* tag = nullptr);
  void Destroy();
  void Clear();
  int32_t Used();
  int32_t Size();
  bool Write(const void* src, int32_t len);
  bool Read(void* dst, int32_t len);

 private:
  std::mutex mutex_;
  RingCore ring_;
  const char* tag_ = nullptr;
};

struct CaptureRing {
  RingCore ring;
  const char* tag = nullptr;
};

bool CaptureRingCreate(CaptureRing* r, int32_t size, const char* tag);
void CaptureRingDestroy(CaptureRing* r);
int32_t CaptureRingUsed(const CaptureRing* r);
bool CaptureRingWrite(CaptureRing* r, const void* src, int32_t len);
bool CaptureRingRead(CaptureRing* r, void* dst, int32_t len);

}  // namespace echona
