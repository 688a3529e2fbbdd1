// Synchronisation of the current receiver: the stream starts only with the peer's start command.
// A key-frame slice that arrives before it moves the delivery point to just before itself (so
// that a later start command for an older number cannot move it back) and is dropped like
// every other early slice; reports are ignored until then.
#include <cstdio>

#include "log_limit.h"
#include "transport_video.h"

namespace ferrit {

bool CTransportVideo::TakeUnsyncedSlice(AVDSlice* s) {
  if (s->pipeFlags & kSliceFlagKeyFrame) {
    m_nLatestVSNoSubmitted = s->dataNo - 1;
    if (DropLogged(m_logUnsyncedKeySlice))
      printf("ignore this slice, no=%u, pipe=%d\n", s->dataNo, s->pipeFlags);
  }
  AVDSlice_Free(s);
  return false;
}

bool CTransportVideo::ReportAllowed() {
  if (m_bSetFirstSliceNo.load()) return true;
  if (DropLogged(m_logUnsyncedReport)) printf("drop packet, because m_bSetFirstSliceNo is false; ....\n");
  return false;
}

}  // namespace ferrit
