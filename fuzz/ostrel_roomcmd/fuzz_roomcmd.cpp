// Fuzz target: the room-command parser. Every input goes through the codec's room-command
// parsers and the SDK's dispatcher Cmd_Online with a live device record in a call. The two
// commands whose handling waits and starts threads (network bad, private room) are left out.
#include "ostrel_fuzz_env.h"

namespace sig = ostrel::sig;

using ostrel_fuzz::Try;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel_fuzz::InitOnce(1);
  Try<sig::NodeAnswer>(data, size);
  Try<sig::RouteTable>(data, size);
  Try<sig::MembersOnline>(data, size);
  Try<sig::MemberOffline>(data, size);
  Try<sig::AuthorizeCmd>(data, size);
  Try<sig::RaiseHandsCmd>(data, size);
  Try<sig::ResultCmd>(data, size);
  Try<sig::VideoSizeCmd>(data, size);
  uint8_t b;
  uint32_t u;
  std::string text;
  sig::ParseTransWay(data, size, &b);
  sig::ParseReadyToSend(data, size, &b);
  sig::ParseNumberCmd(data, size, 0x58, &text);
  sig::ParsePrivateMsg(data, size, &text);
  sig::ParseOnlineCount(data, size, &u);
  sig::ParseSyncEnd(data, size, &text);

  if (size > 0 && size <= 65535 && data[0] != sig::kRoomNetBad && data[0] != sig::kRoomPrivateRoom) {
    g_pTVPhoneDev->emTvpStatus = 3;
    Cmd_Online(data, static_cast<int>(size));
  }
  return 0;
}
