// Synchronisation of the older receiver, kept for peers and set-ups that do not send the start
// command in time: the first key-frame slice the receive step takes starts the stream by
// itself. It moves the delivery point to just before its own number, marks the receiver
// synchronised and is then buffered and delivered like every later slice; slices taken before
// it are dropped without a word. The start command still works, and reports (confirmations,
// drop and retransmit lists) are handled from the start.
#include "transport_video.h"

namespace ferrit {

bool CTransportVideo::TakeUnsyncedSlice(AVDSlice* s) {
  if (!(s->pipeFlags & kSliceFlagKeyFrame)) {
    AVDSlice_Free(s);
    return false;
  }
  m_nLatestVSNoSubmitted = s->dataNo - 1;
  m_bSetFirstSliceNo.store(true);
  return true;
}

bool CTransportVideo::ReportAllowed() {
  return true;
}

}  // namespace ferrit
