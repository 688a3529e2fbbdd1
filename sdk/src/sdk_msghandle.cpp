// Builders of the host's commands (TVP_SEND_Msg): each checks its record, builds the request
// with the signalling codec and sends it, or applies its local effect.
//
// Runs inside the dispatcher, which holds the device lock. A command that cannot reach the
// server (the connection is down, also during a relogin) fails with -1 instead of being
// counted as sent.
#include <cstring>

#include "ostrel/meeting_codes.h"
#include "sdk_media.h"

namespace sig = ostrel::sig;
namespace meeting = ostrel::meeting;
namespace authorize_record = meeting::authorize_record;
namespace member_record = meeting::member_record;

namespace {

// Reads a fixed-size text field: the result ends at the first zero byte or after max bytes,
// whichever comes first. A field filled to its last byte therefore needs no terminator, and
// nothing past max is read.
std::string Text(const void* p, size_t max) {
  const char* s = static_cast<const char*>(p);
  return std::string(s, strnlen(s, max));
}

// The device's own number, cut to 11 characters, as the requests carry it.
std::string OwnNumber(stTVPhoneDev* dev) {
  return Text(dev->tel_num, 11);
}
// The id of the current room, at most 12 characters. OnNodeAnswer stores it when the room server
// answers a create or logon, so it belongs to the room joined last.
std::string NodeId(stTVPhoneDev* dev) {
  return Text(dev->room.commun_id, 12);
}

// Common last step of the commands that go to the server; returns 0 or -1. An empty request counts
// as a failure and is tested first, then the connection, then the send itself. Each failure prints
// the caller's fail_line, which is why that text ends in its own newline.
int SendOrFail(stTVPhoneDev* dev, const sig::Bytes& b, const char* fail_line) {
  if (b.empty()) {
    printf("%s", fail_line);
    return -1;
  }
  if (!dev->tcp.is_run) {
    printf("[relogin]: tcp isn't running ; command not sent\n");
    printf("%s", fail_line);
    return -1;
  }
  if (!SDK_TcpClient_Send(&dev->tcp, b)) {
    printf("%s", fail_line);
    return -1;
  }
  return 0;
}

// Asserts that a record has exactly the size its command expects. The casts and fixed offsets that
// follow in the cases rely on it.
void CheckLen(int len, int need) {
  SDK_ASSERT(len == need, "sdk_msghandle.cpp");
}

}  // namespace

// Each case reads record according to type, so the caller must pass the matching layout. The
// result is 0 when the request was sent or the local effect was handled, -1 on failure, and
// TVP_ERR_NOT_COMMAND for a type without a case. Room requests take the room id and rtr from the
// device, where OnNodeAnswer puts them, so they need a room that was entered before.
int SDK_MsgHandle_Build(int type, void* record, int len) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  int ret = 0;
  switch (type) {
    case emMsgType_ApplyTelNum: {
      auto* l = static_cast<stSoftClientLogOn*>(record);
      SDK_ASSERT(l->name_len < 20 && l->tel_num_len < 12, "sdk_msghandle.cpp");
      // Name and number are built from pointer and length, since the record carries explicit
      // lengths and the text need not be terminated.
      sig::ApplyNumberReq r{std::string(l->name, l->name_len), std::string(l->tel_num, l->tel_num_len)};
      ret = SendOrFail(dev, sig::Build(r), "send apply telnum fail---!\n");
      if (ret) printf("send ApplyTelNum msg fail \n");
      return ret;
    }
    case emMsgType_ApplyTelNumForSoftClient: {
      auto* l = static_cast<stSoftClientLogOn*>(record);
      SDK_ASSERT(l->tel_num_len < 12 && l->password_len < 12, "sdk_msghandle.cpp");
      sig::ApplySoftReq r;
      // The serial number is "99", then the phone number, then the password. With an 11-digit
      // number and a 6-character password that makes 2 + 11 + 6 = 19 characters, the longest the
      // assertion below accepts.
      r.sn = "99" + std::string(l->tel_num, l->tel_num_len).substr(0, 11) +
             std::string(l->password, l->password_len);
      SDK_ASSERT(r.sn.size() < 20, "sdk_msghandle.cpp");
      r.number.assign(l->tel_num, l->tel_num_len);
      r.text4.assign(l->password, l->password_len);
      // The name is optional here: a null pointer gives empty text, and its length is then
      // ignored.
      r.text5.assign(l->name ? l->name : "", l->name ? l->name_len : 0);
      ret = SendOrFail(dev, sig::Build(r), "send apply telnum fail---!\n");
      if (ret) printf("send ApplyTelNum msg fail \n");
      return ret;
    }
    case emMsgType_ModifyPassWord: {
      auto* l = static_cast<stSoftClientLogOn*>(record);
      sig::SnNumberReq r;
      // The number is cut to 11 characters instead of being asserted. The serial number is built
      // from the cut number, so the two fields of the request agree.
      r.number.assign(l->tel_num, std::min<uint8_t>(l->tel_num_len, 11));
      r.sn = "99" + r.number + std::string(l->password, l->password_len);
      SDK_ASSERT(r.sn.size() < 20, "sdk_msghandle.cpp");
      ret = SendOrFail(dev, sig::Build(r), "send Modify Password msg fail \n");
      return ret;
    }
    case emMsgType_SearchPassWord: {
      auto* n = static_cast<stCallNum*>(record);
      SDK_ASSERT(n->num && n->len < 12, "sdk_msghandle.cpp");
      ret = SendOrFail(dev, sig::BuildSearchPassword(std::string(n->num, n->len)),
                       "send Search Password msg fail \n");
      return ret;
    }
    case emMsgType_VerifyCode: {
      // At most four characters are compared, and a shorter record gives a shorter code, which
      // cannot equal a stored four-character one.
      std::string code = Text(record, std::min(len, 4));
      // The test for an empty stored code keeps an empty entry from matching when no code is
      // waiting.
      uint8_t equal = !dev->verify_code.empty() && code == Text(dev->verify_code.data(), 4) ? 1 : 0;
      // The stored code is used up by any attempt, right or wrong, so a second try needs a new
      // code.
      dev->verify_code.clear();
      // The host gets the outcome as a one-byte message, 1 for a match, in addition to the return
      // value.
      SDK_MsgRouter_Push(emMsgType_VerifyCodeResult, nullptr, 0, 0, &equal, 1);
      return equal ? 0 : -1;
    }
    case emMsgType_RegisterEmailAndPhone: {
      CheckLen(len, sizeof(stRegisterEmailAndPhone));
      auto* r = static_cast<stRegisterEmailAndPhone*>(record);
      sig::RegisterReq q{OwnNumber(dev), Text(r->text, 12),
                         std::string(r->data ? r->data : "", r->data ? r->len : 0)};
      ret = SendOrFail(dev, sig::Build(q), "send Search RegisterPhoneAndEmail msg fail \n");
      return ret;
    }
    case emMsgType_MemberAuthorize: {
      CheckLen(len, authorize_record::kSize);
      const uint8_t* p = static_cast<const uint8_t*>(record);
      int32_t status;
      // The status is copied out bytewise because the record is a plain byte buffer with no
      // promised alignment.
      std::memcpy(&status, p + authorize_record::kStatus, 4);
      sig::AuthorizeReq r;
      r.node_id = NodeId(dev);
      r.rtr = dev->rtr;
      r.number = Text(p + authorize_record::kNumber, meeting::kNumberLength);
      // Only the low byte of the 32-bit status goes into the request, in the field of the right
      // named by the record. The field of the other right keeps its default.
      uint8_t st = static_cast<uint8_t>(status);
      if (p[authorize_record::kRight] == meeting::kRightDesk)
        r.desk = st;
      else
        r.video = st;
      ret = SendOrFail(dev, sig::Build(r), "send member authorize fail---!\n");
      if (ret) printf("send member authorize failed\n");
      return ret;
    }
    case emMsgType_MemberDeauthorize: {
      CheckLen(len, meeting::kNumberLength);
      sig::NodeNumberReq r{sig::kReqDeauthorize, NodeId(dev), Text(record, meeting::kNumberLength), dev->rtr};
      ret = SendOrFail(dev, sig::Build(r), "send member deauthorize fail---!\n");
      if (ret) printf("send member deauthorize failed\n");
      return ret;
    }
    case emMsgType_MemberRaiseHands: {
      CheckLen(len, member_record::kSize);
      const uint8_t* p = static_cast<const uint8_t*>(record);
      sig::RaiseHandsReq r{NodeId(dev), Text(p + member_record::kNumber, member_record::kNumberLength),
                           dev->rtr, p[member_record::kCommand]};
      // A microphone command meant for this device, by its own number or the number for all
      // members, also changes the local mute state. OnRaiseHands applies the same rule to commands
      // that arrive from the server.
      if ((r.number == OwnNumber(dev) || r.number == meeting::kAllMembers) &&
          meeting::IsMicCommand(r.command)) {
        dev->mic_muted = r.command == meeting::kMicOff ? 1 : 0;
        dev->mute_counter = 0;
      }
      ret = SendOrFail(dev, sig::Build(r), "send member raise hands fail---!\n");
      if (ret) printf("send member raise hands failed\n");
      return ret;
    }
    case emMsgType_MemberRoomStatus: {
      SDK_ASSERT(len >= 0, "sdk_msghandle.cpp");
      const uint8_t* p = static_cast<const uint8_t*>(record);
      // The status bytes are passed through unread, and a length of 0 sends an empty status.
      sig::RoomStatusReq r{NodeId(dev), dev->rtr, sig::Bytes(p, p + len)};
      ret = SendOrFail(dev, sig::Build(r), "send member room status fail---!\n");
      if (ret) printf("send member room status failed\n");
      return ret;
    }
    case emMsgType_Live_PrivateMsg: {
      // Eleven bytes of number and at least one byte of text. A record of 20 bytes, for example,
      // carries 9 bytes of text, taken by length and not up to a zero byte.
      SDK_ASSERT(len >= 12, "sdk_msghandle.cpp");
      const char* p = static_cast<const char*>(record);
      sig::PrivateMsgReq r{Text(dev->room_id, 12), Text(p, 11), dev->rtr, std::string(p + 11, len - 11)};
      ret = SendOrFail(dev, sig::Build(r), "send private msg fail---!\n");
      if (ret) printf("[lives] emMsgType_Live_PrivateMsg fail \n");
      return ret;
    }
    case emMsgType_TeacherLeave: {
      sig::NodeNumberReq r{sig::kReqTeacherLeave, NodeId(dev), OwnNumber(dev), dev->rtr};
      ret = SendOrFail(dev, sig::Build(r), "send teacher leave fail---!\n");
      if (ret) printf("[lives] emMsgType_TeacherLeave fail \n");
      return ret;
    }
    case emMsgType_ReName: {
      // The name ends at a zero byte or at len, so the record needs no terminator, and it is cut
      // with a limit of 15.
      std::string name =
          SDK_CutUtf8(static_cast<const char*>(record), strnlen(static_cast<const char*>(record), len), 15);
      sig::RenameReq r{dev->rtr, NodeId(dev), OwnNumber(dev), name};
      ret = SendOrFail(dev, sig::Build(r), "SDK_MsgHandle_ReName fail---!\n");
      if (ret)
        printf("[lives] SDK_MsgHandle_ReName fail \n");
      else {
        // The name drawn locally changes only after the request was sent, so a failed rename keeps
        // the old one. Clearing first removes the tail of a longer previous name.
        std::memset(dev->overlay_name, 0, sizeof dev->overlay_name);
        std::memcpy(dev->overlay_name, name.data(), name.size());
      }
      return ret;
    }
    case emMsgType_ChangYuvSize:
      if (kOlderBuild) {
        // The older builds take a record of any length that holds the width and height.
        if (!record || len < 8) {
          printf("[lives] SDK_MsgHandle_ReName fail \n");
          return -1;
        }
      } else {
        CheckLen(len, 12);
      }
      {
        int32_t wh[2];
        std::memcpy(wh, record, 8);
        // Sizes outside 1 to 1920 by 1 to 1080 are ignored, and the command still returns 0.
        // Encoder and preview get the same size; the encoder may not exist yet, hence the null
        // test.
        if (wh[0] > 0 && wh[1] > 0 && wh[0] <= 1920 && wh[1] <= 1080) {
          if (SDK_Video_Encoder()) SDK_Video_Encoder()->ChangYuvSize(wh[0], wh[1]);
          SDK_OL_ReSetPreviewSize(wh[0], wh[1]);
        }
      }
      return 0;
    case emMsgType_SetLineStatus:
      CheckLen(len, 1);
      SDK_OL_SetIsLine(*static_cast<const uint8_t*>(record));
      return 0;
    case emMsgType_SwtichVideoPos: {
      CheckLen(len, 8);
      int32_t ab[2];
      std::memcpy(ab, record, 8);
      // The local order changes first. When the compositor refuses a place, for instance one not
      // below the current tile count, nothing is sent and the command still returns 0.
      if (!SDK_OL_SwitchPos(ab[0], ab[1])) return 0;
      // The room's mosaic follows the new order: the server rearranges the tiles for everyone.
      sig::SwapPositionsReq r;
      r.node_id = Text(dev->room.commun_id, 11);
      r.rtr = dev->rtr;
      r.own = OwnNumber(dev);
      // One byte per place is enough, as an accepted place is below the tile count.
      r.a = static_cast<uint8_t>(ab[0]);
      r.b = static_cast<uint8_t>(ab[1]);
      return SendOrFail(dev, sig::Build(r), "SDK_MsgHandle_SwitchPos fail---!\n");
    }
    case emMsgType_SetVideoSize: {
      CheckLen(len, 24);
      const uint8_t* p = static_cast<const uint8_t*>(record);
      sig::VideoSizeReq r;
      r.number = Text(p, 11);
      r.node_id = Text(dev->room.commun_id, 11);
      r.rtr = dev->rtr;
      // Record layout: number from byte 0, width at 12, height at 16, mode at 20. OnVideoSize
      // hands the host a record with the same places for number, width and height.
      std::memcpy(&r.width, p + 12, 4);
      std::memcpy(&r.height, p + 16, 4);
      r.mode = p[20];
      ret = SendOrFail(dev, sig::Build(r), "SDK_MsgHandle_setVideoSize fail---!\n");
      if (ret) printf("[lives] SDK_MsgHandle_setVideoSize fail \n");
      return ret;
    }
    case emMsgType_KickOffUser: {
      CheckLen(len, 12);
      // Only the first 11 of the 12 bytes are read as the number of the member to remove.
      sig::KickOffReq r{Text(record, 11), Text(dev->room.commun_id, 11), dev->rtr};
      ret = SendOrFail(dev, sig::Build(r), "SDK_MsgHandle_KickOffUser fail---!\n");
      if (ret) printf("[lives] SDK_MsgHandle_KickOffUser fail \n");
      return ret;
    }
    default:
      printf("unhandle msg = %d \n", type);
      // This separate code lets the caller tell a type that is no command from a command that
      // failed with -1.
      return static_cast<int>(TVP_ERR_NOT_COMMAND);
  }
}
