// Input: a sequence of records [uint16 little-endian size][size bytes], each the slice part of
// one received datagram. Each is decoded; the ones that decode are fed to a synchronised engine
// on pipe 0, whose receive step, request answers and report handling then run.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ferrit/AVDSlice.h"
#include "ferrit/DetList.h"
#include "transport_video.h"

namespace {
void Sink(void*, AVDSlice*, uint16_t, bool) {}
void Deliver(void*, const AVDSlice* s) {
  AVDSlice_Free(s);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  ferrit::CTransportVideo engine;
  engine.SetCallBackForSendToNet(nullptr, &Sink);
  engine.SetCallbackForComposeLayer(nullptr, &Deliver);
  engine.Start(false);
  AVDSlice hs{};
  hs.type = kSliceHandshake;
  hs.payloadLen = 8;
  engine.OnStartCommand(hs);
  // Something to retransmit, so that requests reach the sending half.
  for (uint32_t n = 1; n <= 8; ++n) {
    AVDSlice* s = AVDSlice_Alloc();
    s->dataNo = n;
    s->remaining = static_cast<uint16_t>(8 - n);
    engine.SendAVD(s, 100);
  }
  while (engine.SendStep()) {
  }

  size_t pos = 0;
  int fed = 0;
  while (pos + 2 <= size) {
    const size_t len = data[pos] | (data[pos + 1] << 8);
    pos += 2;
    if (len > size - pos) break;
    AVDSlice* s = AVDSlice_Alloc();
    if (AVDSlice_Decode(data + pos, len, s)) {
      const uint8_t type = s->type;
      if (type == kSliceReport) {
        // A report's lists, as the core would decode them from the payload.
        DataNoMap drop, retx;
        const uint16_t half = static_cast<uint16_t>(s->payloadLen / 2);
        if (half) DetList_Unpack(s->payload, drop, half);
        if (s->payloadLen - half) DetList_Unpack(s->payload + half, retx, s->payloadLen - half);
        engine.OnRecvDetMsg(drop, retx, s->dataNo);
        AVDSlice_Free(s);
      } else {
        engine.Dispatch(*s);
        if (!(type == kSliceData || type == kSliceRetransmitRequest || type == kSliceRetransmitNotice ||
              type == kSliceRetransmitData || type == kSliceMaxDataNo))
          AVDSlice_Free(s);
      }
    } else {
      AVDSlice_Free(s);
    }
    pos += len;
    if (++fed % 4 == 0) engine.SubmitRecvSlices();
  }
  for (int i = 0; i < 4; ++i)
    engine.SubmitRecvSlices();
  while (engine.SendStep())
    engine.SendRetransmitNotice();
  engine.SendRetransmitNotice();
  DataNoMap out;
  engine.GetDataDropList(out);
  engine.GetDataRetransmitList(out);
  engine.Stop();
  return 0;
}
