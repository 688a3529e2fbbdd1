/*
 * Byte ring storage with two front ends over the same RingCore arithmetic, one that locks for
 * itself and one that relies on its caller's lock. The front ends check the arguments, the buffer
 * and the free or filled space first, because RingCore::Write and RingCore::Read copy and move the
 * positions without testing whether the block fits.
 */
#include "dgtl_store_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace echona {

// Keeps the existing block when the new size is no larger and just lowers the limit. Success
// empties the ring; a failed realloc leaves the old buffer and contents in place.
bool RingCore::Allocate(int32_t bytes) {
  if (bytes <= 0) return false;
  if (!buffer) {
    buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (!buffer) return false;
  } else if (bytes > size) {
    void* grown = std::realloc(buffer, static_cast<size_t>(bytes));
    if (!grown) return false;
    buffer = static_cast<uint8_t*>(grown);
  }
  size = bytes;
  Clear();
  return true;
}

void RingCore::Free() {
  std::free(buffer);
  buffer = nullptr;
  size = 0;
  Clear();
}

void RingCore::Write(const void* src, int32_t len) {
  const auto* s = static_cast<const uint8_t*>(src);
  // Taken before used grows, because equal positions mean an empty ring as well as a full one and
  // cannot tell the two apart.
  bool was_empty = used == 0;
  used += len;
  if (was_empty) {
    // An empty ring restarts at the start of the buffer.
    read_pos = write_pos = 0;
    std::memcpy(buffer, s, static_cast<size_t>(len));
  } else if (write_pos >= read_pos && size - write_pos < len) {
    // With size 10 and write_pos 8, a block of 4 puts 2 bytes at the end and 2 at the start, and
    // write_pos becomes 2.
    int32_t first = size - write_pos;
    std::memcpy(buffer + write_pos, s, static_cast<size_t>(first));
    std::memcpy(buffer, s + first, static_cast<size_t>(len - first));
  } else {
    std::memcpy(buffer + write_pos, s, static_cast<size_t>(len));
  }
  write_pos = (write_pos + len) % size;
}

void RingCore::Read(void* dst, int32_t len) {
  auto* d = static_cast<uint8_t*>(dst);
  used -= len;
  if (size - read_pos < len) {
    int32_t first = size - read_pos;
    std::memcpy(d, buffer + read_pos, static_cast<size_t>(first));
    std::memcpy(d + first, buffer, static_cast<size_t>(len - first));
  } else {
    std::memcpy(d, buffer + read_pos, static_cast<size_t>(len));
  }
  read_pos = (read_pos + len) % size;
}

DgtlStoreBuffer::~DgtlStoreBuffer() {
  ring_.Free();
}

bool DgtlStoreBuffer::Create(int32_t size, const char* tag) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ring_.Allocate(size)) {
    std::printf("allocate buf error\n");
    return false;
  }
  // The pointer is kept, not the text, so the string must outlive the ring.
  tag_ = tag;
  return true;
}

void DgtlStoreBuffer::Destroy() {
  std::lock_guard<std::mutex> lock(mutex_);
  ring_.Free();
}

void DgtlStoreBuffer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ring_.Clear();
}

int32_t DgtlStoreBuffer::Used() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ring_.used;
}

int32_t DgtlStoreBuffer::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ring_.size;
}

bool DgtlStoreBuffer::Write(const void* src, int32_t len) {
  if (!src || len <= 0) {
    std::printf("DgtlStoreBuffer: Para error !\n");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ring_.buffer || !ring_.Fits(len)) {
    if (tag_) std::printf("overflow: tag=%s \n", tag_);
    return false;
  }
  ring_.Write(src, len);
  return true;
}

// All or nothing: too few bytes leave the ring and dst untouched. A length of 0 succeeds as long
// as a buffer exists.
bool DgtlStoreBuffer::Read(void* dst, int32_t len) {
  if (!dst || len < 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (ring_.used < len || !ring_.buffer) return false;
  ring_.Read(dst, len);
  return true;
}

bool CaptureRingCreate(CaptureRing* r, int32_t size, const char* tag) {
  if (!r->ring.Allocate(size)) {
    std::printf("allocate buf error\n");
    return false;
  }
  r->tag = tag;
  return true;
}

void CaptureRingDestroy(CaptureRing* r) {
  r->ring.Free();
}

int32_t CaptureRingUsed(const CaptureRing* r) {
  return r->ring.used;
}

// A full or destroyed ring refuses without a message; only bad arguments are reported.
bool CaptureRingWrite(CaptureRing* r, const void* src, int32_t len) {
  if (!src || len <= 0) {
    std::printf("DgtlStoreBuffer: Para error !\n");
    return false;
  }
  if (!r->ring.buffer || !r->ring.Fits(len)) return false;
  r->ring.Write(src, len);
  return true;
}

bool CaptureRingRead(CaptureRing* r, void* dst, int32_t len) {
  if (!dst || len < 0 || !r->ring.buffer || r->ring.used < len) {
    std::printf("[%s] not enough data to read: %d-%d \n", r->tag ? r->tag : "", r->ring.used, len);
    return false;
  }
  r->ring.Read(dst, len);
  return true;
}

}  // namespace echona
