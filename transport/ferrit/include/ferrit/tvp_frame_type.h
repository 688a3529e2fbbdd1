// Frame type that the call SDK passes with every media frame to the transport.
#pragma once

#ifndef CORVANE_EN_TVP_X264_TYPE_DEFINED
#define CORVANE_EN_TVP_X264_TYPE_DEFINED
enum enTVP_X264_TYPE {
  E_X264 = 0,    // key frame: IDR slice, SPS or PPS
  E_BPG = 1,     // any other coded frame
  E_UNKOWN = 2,  // dummy frame
};
#endif
