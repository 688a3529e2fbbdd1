// Fuzz target: the signalling parser. Every input goes through the frame reader, the codec's
// parsers of both directions, and the SDK's parser of server messages with a live device
// record (in a call, so that every handler is reachable).
#include "ostrel_fuzz_env.h"

namespace sig = ostrel::sig;

using ostrel_fuzz::Try;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel_fuzz::InitOnce(2);
  sig::FrameReader fr;
  fr.Feed(data, size);
  sig::Bytes payload;
  while (fr.Next(&payload)) {
  }

  Try<sig::LoginResult>(data, size);
  Try<sig::LoginComplete>(data, size);
  Try<sig::CallRequestFail>(data, size);
  Try<sig::OnCalling>(data, size);
  Try<sig::CallRequestArrived>(data, size);
  Try<sig::RouteServerInfo>(data, size);
  Try<sig::InformCommunId>(data, size);
  Try<sig::ApplyResult>(data, size);
  Try<sig::SearchPwdResult>(data, size);
  Try<sig::LoginReq>(data, size);
  Try<sig::CallReq>(data, size);
  Try<sig::NumberMsg>(data, size);
  Try<sig::CommunIdReport>(data, size);
  Try<sig::ApplyNumberReq>(data, size);
  Try<sig::ApplySoftReq>(data, size);
  Try<sig::SnNumberReq>(data, size);
  Try<sig::RegisterReq>(data, size);
  Try<sig::AuthorizeReq>(data, size);
  Try<sig::NodeNumberReq>(data, size);
  Try<sig::RaiseHandsReq>(data, size);
  Try<sig::RoomStatusReq>(data, size);
  Try<sig::PrivateMsgReq>(data, size);
  Try<sig::RoomTypeReq>(data, size);
  Try<sig::RenameReq>(data, size);
  Try<sig::VideoSizeReq>(data, size);
  Try<sig::KickOffReq>(data, size);
  Try<sig::ReloginReq>(data, size);
  Try<sig::CreateNodeReq>(data, size);
  Try<sig::LogonNodeReq>(data, size);
  Try<sig::WayFeedbackReq>(data, size);
  sig::CallHandleMsg h;
  sig::ParseServer(data, size, &h);
  sig::ParseRequest(data, size, &h);
  sig::SwitchWayMsg s;
  sig::ParseServer(data, size, &s);
  sig::ParseRequest(data, size, &s);
  std::string text;
  sig::ParseOtherLost(data, size, &text);
  sig::ParseVersion(data, size, &text);
  sig::ParseSearchPassword(data, size, &text);
  sig::ParseLeaveNode(data, size, &text);

  if (size > 0 && size <= 65535) {
    // Each input starts in a call so that the call and room handlers run.
    g_pTVPhoneDev->emTvpStatus = 3;
    g_pTVPhoneDev->em_CallMode = 3;
    g_pTVPhoneDev->net_bad = 0;
    SDK_Protocol_Parse(g_pTVPhoneDev, data, static_cast<int>(size));
  }
  return 0;
}
