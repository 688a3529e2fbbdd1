// Desk records through the SDK's desk queues: the input is a run of records [len 16-bit LE]
// [bytes]; each goes into the receive queue as a message from the transport and, with its first
// byte as the type, into the send queue; the workers hand them on and are stopped at the end.
#include <cstddef>
#include <cstdint>

#include "sdk_media.h"

namespace {
int g_seen = 0;
void OnDesk(int type, void* data, int len, void*) {
  if (len < 0 || (len > 0 && !data) || type < 0 || type > 255) __builtin_trap();
  g_seen++;
}
void Sink(int kind, const uint8_t* d, int len, int ft, int codec) {
  if (kind != 1 || len < 1 || ft < 0 || ft > 2 || codec < 0 || codec > 2) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static stTVPhoneDev* dev = [] {
    auto* d = new stTVPhoneDev;
    d->desk.desk_cb = OnDesk;
    d->media_running = 1;
    g_pTVPhoneDev = d;
    SDK_P2PInf_SetSendHook(Sink);
    return d;
  }();
  (void)dev;
  SDK_DeskQueue_SetRun(1);
  size_t off = 0;
  while (off + 2 <= size) {
    size_t n = data[off] | data[off + 1] << 8;
    off += 2;
    if (n > size - off) n = size - off;
    SDK_DeskQueue_PushRecv(data + off, static_cast<int>(n));
    if (n > 0) SDK_DeskQueue_PushSend(data[off], data + off + 1, static_cast<int>(n - 1));
    off += n;
  }
  SDK_DeskQueue_SetRun(0);
  return 0;
}
