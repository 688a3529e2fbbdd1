// The current-speaker record of the call SDK: how many members speak (0 to 4) and their route ids.
// It travels by value (a registered meta type) from the SDK's event thread to the audio-only view.
#pragma once

#include <QMetaType>
#include <cstdint>
#include <cstring>

struct CurSpeakerIdInfo_S {
  uint8_t count = 0;     // number of speakers, 0 to 4
  uint8_t reserved = 0;  // not read
  uint16_t routeIds[4] = {0, 0, 0, 0};

  // The record from the SDK's ten bytes (count, one unused byte, four little-endian 16-bit ids);
  // false (and an empty record) when fewer than ten bytes came.
  static bool FromBytes(const uint8_t* data, int length, CurSpeakerIdInfo_S* out) {
    *out = CurSpeakerIdInfo_S();
    if (data == nullptr || length < 10) return false;
    out->count = data[0];
    out->reserved = data[1];
    for (int i = 0; i < 4; ++i)
      out->routeIds[i] = static_cast<uint16_t>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
    return true;
  }
};

Q_DECLARE_METATYPE(CurSpeakerIdInfo_S)
