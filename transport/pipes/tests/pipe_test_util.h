// Helpers shared by the pipe tests.
#pragma once

#include "ferrit/AVDSlice.h"

// A hand-shake slice as the transport core hands it to its pipes (command 0 request, 1 answer);
// the pipe that is given it owns it.
inline AVDSlice* Handshake(uint8_t command) {
  AVDSlice* h = AVDSlice_Alloc();
  h->type = kSliceHandshake;
  h->pipeFlags = command;
  h->payloadLen = 8;
  return h;
}
