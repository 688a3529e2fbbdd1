// Builders and parsers of every signalling message (see sig_codec.h for the layouts).
#include "ostrel/sig_codec.h"

#include <cstring>

namespace ostrel::sig {

namespace {

// Appends fields; a field that does not fit its slot marks the whole message bad.
class Writer {
 public:
  explicit Writer(size_t reserve = 64) { b_.reserve(reserve); }
  Writer& U8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Writer& Be16(uint16_t v) { return U8(v >> 8).U8(v & 0xFF); }
  Writer& Le16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  Writer& Be32(uint32_t v) { return U8(v >> 24).U8((v >> 16) & 0xFF).U8((v >> 8) & 0xFF).U8(v & 0xFF); }
  Writer& Le32(uint32_t v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF).U8((v >> 16) & 0xFF).U8(v >> 24); }
  Writer& Raw(const Raw2& r) { return U8(r[0]).U8(r[1]); }
  Writer& Bytes_(const uint8_t* p, size_t n) {
    b_.insert(b_.end(), p, p + n);
    return *this;
  }
  Writer& Str(const std::string& s) { return Bytes_(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // Counted text: a length byte, then the text; `max` is the longest text the field allows.
  Writer& Counted(const std::string& s, size_t max = 255) {
    if (s.size() > max || s.size() > 255) {
      bad_ = true;
      return *this;
    }
    U8(static_cast<uint8_t>(s.size()));
    return Str(s);
  }
  // Fixed field of `width` bytes, NUL-padded. With `nul` the text must leave room for a NUL.
  Writer& Field(const std::string& s, size_t width, bool nul = true) {
    if (s.size() > (nul ? width - 1 : width)) {
      bad_ = true;
      return *this;
    }
    Str(s);
    b_.insert(b_.end(), width - s.size(), 0);
    return *this;
  }
  Writer& Zeros(size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  Bytes Take() { return bad_ || b_.size() > kMaxFrame ? Bytes() : std::move(b_); }

 private:
  Bytes b_;
  bool bad_ = false;
};

// Reads fields; any read beyond the end marks the reader failed and returns zeros.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(p ? n : 0) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t left() const { return ok_ ? n_ - pos_ : 0; }
  bool AtEnd() const { return ok_ && pos_ == n_; }
  bool Need(size_t k) {
    if (!ok_ || n_ - pos_ < k) ok_ = false;
    return ok_;
  }
  uint8_t U8() {
    if (!Need(1)) return 0;
    return p_[pos_++];
  }
  uint16_t Be16() {
    if (!Need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(p_[pos_] << 8 | p_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  uint16_t Le16() {
    if (!Need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(p_[pos_] | p_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  uint32_t Be32() {
    if (!Need(4)) return 0;
    uint32_t v =
        uint32_t(p_[pos_]) << 24 | uint32_t(p_[pos_ + 1]) << 16 | uint32_t(p_[pos_ + 2]) << 8 | p_[pos_ + 3];
    pos_ += 4;
    return v;
  }
  uint32_t Le32() {
    if (!Need(4)) return 0;
    uint32_t v = uint32_t(p_[pos_]) | uint32_t(p_[pos_ + 1]) << 8 | uint32_t(p_[pos_ + 2]) << 16 |
                 uint32_t(p_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
  }
  Raw2 Raw() {
    Raw2 r{};
    if (!Need(2)) return r;
    r[0] = p_[pos_];
    r[1] = p_[pos_ + 1];
    pos_ += 2;
    return r;
  }
  template <size_t N>
  std::array<uint8_t, N> Arr() {
    std::array<uint8_t, N> a{};
    if (!Need(N)) return a;
    std::memcpy(a.data(), p_ + pos_, N);
    pos_ += N;
    return a;
  }
  void Skip(size_t k) {
    if (Need(k)) pos_ += k;
  }
  // Counted text of at most `max` bytes.
  std::string Counted(size_t max) {
    uint8_t len = U8();
    if (!ok_) return {};
    if (len > max) {
      ok_ = false;
      return {};
    }
    return Text(len);
  }
  std::string Text(size_t len) {
    if (!Need(len)) return {};
    std::string s(reinterpret_cast<const char*>(p_ + pos_), len);
    pos_ += len;
    return s;
  }
  // Fixed field: the text up to its first NUL. With `nul` a field without a NUL is refused.
  std::string Field(size_t width, bool nul = true) {
    if (!Need(width)) return {};
    const char* s = reinterpret_cast<const char*>(p_ + pos_);
    size_t len = strnlen(s, width);
    if (nul && len == width) {
      ok_ = false;
      return {};
    }
    pos_ += width;
    return std::string(s, len);
  }
  // Expects one byte of the given value.
  void Expect(uint8_t v) {
    if (U8() != v) ok_ = false;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

Writer StartReq(uint8_t cmd, size_t reserve = 64) {
  Writer w(reserve);
  w.U8(3).U8(cmd);
  return w;
}

Writer StartSrv(uint8_t cmd, uint8_t kind) {
  Writer w;
  w.U8(kind).U8(cmd);
  return w;
}

// Starts a reader after the two header bytes of a request with command `cmd`.
bool OpenReq(Reader& r, uint8_t cmd) {
  r.Expect(3);
  r.Expect(cmd);
  return r.ok();
}

bool OpenSrv(Reader& r, size_t n, uint8_t cmd) {
  if (n > kMaxServerMsg) return false;
  uint8_t k = r.U8();
  if (k != 5 && k != 6 && k != 9) return false;
  r.Expect(cmd);
  return r.ok();
}

bool OpenRoom(Reader& r, uint8_t cmd) {
  r.Expect(cmd);
  return r.ok();
}

bool Done(const Reader& r) {
  return r.AtEnd();
}

}  // namespace

// ---- framing -------------------------------------------------------------------------------

std::string CutUtf8(const char* s, size_t len, size_t max) {
  if (!s) return {};
  if (len <= max) return std::string(s, len);
  size_t cut = max;
  while (cut > 0 && (static_cast<uint8_t>(s[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(s, cut);
}

const char kAlive[5] = {'a', 'l', 'i', 'v', 'e'};

bool IsAlive(const uint8_t* p, size_t n) {
  return n == 5 && std::memcmp(p, kAlive, 5) == 0;
}

void Invert(uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i)
    data[i] = static_cast<uint8_t>(~data[i]);
}

Bytes EncodeFrame(const uint8_t* payload, size_t n) {
  if (n == 0 || n > kMaxFrame || !payload) return {};
  Bytes f(n + 2);
  f[0] = n & 0xFF;
  f[1] = (n >> 8) & 0xFF;
  for (size_t i = 0; i < n; ++i)
    f[2 + i] = static_cast<uint8_t>(~payload[i]);
  return f;
}

bool FrameReader::Feed(const uint8_t* data, size_t n) {
  if (broken_) return false;
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  buf_.insert(buf_.end(), data, data + n);
  return true;
}

bool FrameReader::Next(Bytes* payload) {
  if (broken_) return false;
  size_t avail = buf_.size() - pos_;
  if (avail < 2) return false;
  size_t len = buf_[pos_] | buf_[pos_ + 1] << 8;
  if (len == 0) {
    broken_ = true;
    return false;
  }
  if (avail < 2 + len) return false;
  payload->assign(buf_.begin() + pos_ + 2, buf_.begin() + pos_ + 2 + len);
  Invert(payload->data(), len);
  pos_ += 2 + len;
  if (pos_ > 65536 && pos_ * 2 > buf_.size()) {
    buf_.erase(buf_.begin(), buf_.begin() + pos_);
    pos_ = 0;
  }
  return true;
}

// ---- client requests -----------------------------------------------------------------------

Bytes Build(const LoginReq& m) {
  if (m.head.size() > kHeadMax) return {};
  Writer w = StartReq(kReqLogin, 64 + m.head.size());
  w.Counted(m.sn, 19).Counted(m.number, 12).Counted(m.name, 15).Be16(m.head.size()).Str(m.head);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, LoginReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqLogin)) return false;
  m->sn = r.Counted(19);
  m->number = r.Counted(12);
  m->name = r.Counted(15);
  uint16_t hl = r.Be16();
  if (hl > kHeadMax) return false;
  m->head = r.Text(hl);
  return Done(r);
}

Bytes Build(const CallReq& m) {
  Writer w = StartReq(kReqCall);
  w.Counted(m.caller, 12).Counted(m.called, 12).U8(m.client_type).U8(m.role_type);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, CallReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqCall)) return false;
  m->caller = r.Counted(12);
  m->called = r.Counted(12);
  m->client_type = r.U8();
  m->role_type = r.U8();
  return Done(r);
}

Bytes BuildRequest(const CallHandleMsg& m) {
  if (m.way > 5) return {};
  Writer w = StartReq(kReqCallHandleBase + m.way);
  w.Counted(m.first, 12).Counted(m.second, 12).U8(2).Raw(m.tag);
  return w.Take();
}
bool ParseRequest(const uint8_t* p, size_t n, CallHandleMsg* m) {
  Reader r(p, n);
  r.Expect(3);
  uint8_t cmd = r.U8();
  if (!r.ok() || cmd < kReqCallHandleBase || cmd > kReqCallHandleBase + 5) return false;
  m->way = cmd - kReqCallHandleBase;
  m->first = r.Counted(12);
  m->second = r.Counted(12);
  r.Expect(2);
  m->tag = r.Raw();
  return Done(r);
}

Bytes Build(const NumberMsg& m) {
  if (m.cmd != kReqNatKeepAlive && m.cmd != kReqInform1 && m.cmd != kReqInform2) return {};
  Writer w = StartReq(m.cmd);
  w.Counted(m.number, 12);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, NumberMsg* m) {
  Reader r(p, n);
  r.Expect(3);
  m->cmd = r.U8();
  if (m->cmd != kReqNatKeepAlive && m->cmd != kReqInform1 && m->cmd != kReqInform2) return false;
  m->number = r.Counted(12);
  return Done(r);
}

Bytes Build(const CommunIdReport& m) {
  Writer w = StartReq(kReqCommunId);
  w.Counted(m.own, 12)
      .Counted(m.peer, 12)
      .Counted(m.node_id, 11)
      .Le32(m.create_cnt)
      .Raw(m.rtr)
      .U8(2)
      .Raw(m.tag);
  Bytes b = w.Take();
  return b.size() > 128 ? Bytes() : b;
}
bool Parse(const uint8_t* p, size_t n, CommunIdReport* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqCommunId)) return false;
  m->own = r.Counted(12);
  m->peer = r.Counted(12);
  m->node_id = r.Counted(11);
  m->create_cnt = r.Le32();
  m->rtr = r.Raw();
  // The call tag may come with or without its length byte.
  if (r.left() == 3) r.Expect(2);
  m->tag = r.Raw();
  return Done(r);
}

Bytes BuildRequest(const SwitchWayMsg& m) {
  if (m.cmd != kReqSwitchWay && m.cmd != kReqSwitchWayOk) return {};
  Writer w = StartReq(m.cmd);
  w.Counted(m.first, 12).Counted(m.second, 12);
  return w.Take();
}
bool ParseRequest(const uint8_t* p, size_t n, SwitchWayMsg* m) {
  Reader r(p, n);
  r.Expect(3);
  m->cmd = r.U8();
  if (m->cmd != kReqSwitchWay && m->cmd != kReqSwitchWayOk) return false;
  m->first = r.Counted(12);
  m->second = r.Counted(12);
  return Done(r);
}

Bytes Build(const ApplyNumberReq& m) {
  Writer w = StartReq(kReqApplyNumber);
  w.Field(m.text, 20).Field(m.number, 12).Zeros(13);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, ApplyNumberReq* m) {
  if (n != 47) return false;
  Reader r(p, n);
  if (!OpenReq(r, kReqApplyNumber)) return false;
  m->text = r.Field(20);
  m->number = r.Field(12);
  r.Skip(13);
  return Done(r);
}

Bytes Build(const ApplySoftReq& m) {
  Writer w = StartReq(kReqApplyNumber);
  w.Field(m.sn, 20).Field(m.number, 12).Field(m.text4, 12).Counted(m.text5);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, ApplySoftReq* m) {
  if (n < 47) return false;
  Reader r(p, n);
  if (!OpenReq(r, kReqApplyNumber)) return false;
  m->sn = r.Field(20);
  m->number = r.Field(12);
  m->text4 = r.Field(12);
  m->text5 = r.Counted(255);
  return Done(r);
}

Bytes Build(const SnNumberReq& m) {
  Writer w = StartReq(kReqModifyPassword);
  w.Field(m.sn, 20).Field(m.number, 12);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, SnNumberReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqModifyPassword)) return false;
  m->sn = r.Field(20);
  m->number = r.Field(12);
  return Done(r);
}

Bytes BuildSearchPassword(const std::string& number) {
  Writer w = StartReq(kReqSearchPassword);
  w.Field(number, 12);
  return w.Take();
}
bool ParseSearchPassword(const uint8_t* p, size_t n, std::string* number) {
  Reader r(p, n);
  if (!OpenReq(r, kReqSearchPassword)) return false;
  *number = r.Field(12);
  return Done(r);
}

Bytes Build(const RegisterReq& m) {
  Writer w = StartReq(kReqRegister);
  w.Field(m.own, 12).Field(m.text12, 12).Counted(m.text).U8(0);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, RegisterReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqRegister)) return false;
  m->own = r.Field(12);
  m->text12 = r.Field(12, false);
  m->text = r.Counted(255);
  r.Expect(0);
  return Done(r);
}

Bytes Build(const SwapPositionsReq& m) {
  Writer w = StartReq(kReqSwapPositions);
  w.Field(m.node_id, 12, false).Raw(m.rtr).Field(m.own, 11, false).U8(m.a).U8(m.b);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, SwapPositionsReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqSwapPositions)) return false;
  m->node_id = r.Field(12, false);
  m->rtr = r.Raw();
  m->own = r.Field(11, false);
  m->a = r.U8();
  m->b = r.U8();
  return Done(r);
}

Bytes Build(const AuthorizeReq& m) {
  Writer w = StartReq(kReqAuthorize);
  w.Field(m.node_id, 12, false).Raw(m.rtr).Field(m.number, 11, false).U8(m.desk).U8(m.video);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, AuthorizeReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqAuthorize)) return false;
  m->node_id = r.Field(12, false);
  m->rtr = r.Raw();
  m->number = r.Field(11, false);
  m->desk = r.U8();
  m->video = r.U8();
  return Done(r);
}

Bytes Build(const NodeNumberReq& m) {
  if (m.cmd != kReqDeauthorize && m.cmd != kReqTeacherLeave) return {};
  Writer w = StartReq(m.cmd);
  w.Field(m.node_id, 12, false).Raw(m.rtr).Field(m.number, 11, false);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, NodeNumberReq* m) {
  Reader r(p, n);
  r.Expect(3);
  m->cmd = r.U8();
  if (m->cmd != kReqDeauthorize && m->cmd != kReqTeacherLeave) return false;
  m->node_id = r.Field(12, false);
  m->rtr = r.Raw();
  m->number = r.Field(11, false);
  return Done(r);
}

Bytes Build(const RaiseHandsReq& m) {
  Writer w = StartReq(kReqRaiseHands);
  w.Field(m.node_id, 12, false).Raw(m.rtr).Field(m.number, 11, false).U8(m.command);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, RaiseHandsReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqRaiseHands)) return false;
  m->node_id = r.Field(12, false);
  m->rtr = r.Raw();
  m->number = r.Field(11, false);
  m->command = r.U8();
  return Done(r);
}

Bytes Build(const RoomStatusReq& m) {
  Writer w = StartReq(kReqRoomStatus, 16 + m.data.size());
  w.Field(m.node_id, 12, false).Raw(m.rtr).Bytes_(m.data.data(), m.data.size());
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, RoomStatusReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqRoomStatus)) return false;
  m->node_id = r.Field(12, false);
  m->rtr = r.Raw();
  if (!r.ok()) return false;
  m->data.assign(p + r.pos(), p + n);
  return true;
}

Bytes Build(const PrivateMsgReq& m) {
  if (m.text.size() > 0xFFFF) return {};
  Writer w = StartReq(kReqPrivateMsg, 29 + m.text.size());
  w.Field(m.room_id, 12, false).Raw(m.rtr).Field(m.dest, 11, false).Be16(m.text.size()).Str(m.text);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, PrivateMsgReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqPrivateMsg)) return false;
  m->room_id = r.Field(12, false);
  m->rtr = r.Raw();
  m->dest = r.Field(11, false);
  uint16_t len = r.Be16();
  m->text = r.Text(len);
  return Done(r);
}

Bytes Build(const RoomTypeReq& m) {
  Writer w = StartReq(kReqRoomType);
  w.Bytes_(m.node_bytes.data(), 12).Raw(m.rtr).U8(m.room_type).Field(m.own, 11, false);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, RoomTypeReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqRoomType)) return false;
  m->node_bytes = r.Arr<12>();
  m->rtr = r.Raw();
  m->room_type = r.U8();
  m->own = r.Field(11, false);
  return Done(r);
}

Bytes Build(const RenameReq& m) {
  Writer w = StartReq(kReqRename);
  w.Raw(m.rtr).Field(m.node_id, 11, false).U8(0).Field(m.own, 11, false).U8(0).Field(m.name, 16);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, RenameReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqRename)) return false;
  m->rtr = r.Raw();
  m->node_id = r.Field(11, false);
  r.Expect(0);
  m->own = r.Field(11, false);
  r.Expect(0);
  m->name = r.Field(16);
  return Done(r);
}

Bytes Build(const VideoSizeReq& m) {
  Writer w = StartReq(kReqVideoSize);
  w.Field(m.number, 12).Field(m.node_id, 11, false).U8(0).Raw(m.rtr).U8(m.mode).Le32(m.width).Le32(m.height);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, VideoSizeReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqVideoSize)) return false;
  m->number = r.Field(12);
  m->node_id = r.Field(11, false);
  r.Expect(0);
  m->rtr = r.Raw();
  m->mode = r.U8();
  m->width = r.Le32();
  m->height = r.Le32();
  return Done(r);
}

Bytes Build(const KickOffReq& m) {
  Writer w = StartReq(kReqKickOff);
  w.Field(m.number, 12).Field(m.node_id, 11, false).U8(0).Raw(m.rtr);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, KickOffReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqKickOff)) return false;
  m->number = r.Field(12);
  m->node_id = r.Field(11, false);
  r.Expect(0);
  m->rtr = r.Raw();
  return Done(r);
}

Bytes Build(const ReloginReq& m) {
  Writer w = StartReq(kReqReloginInCall);
  w.Field(m.own, 12).Field(m.peer, 12).Raw(m.rtr);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, ReloginReq* m) {
  Reader r(p, n);
  if (!OpenReq(r, kReqReloginInCall)) return false;
  m->own = r.Field(12);
  m->peer = r.Field(12);
  m->rtr = r.Raw();
  return Done(r);
}

// ---- room requests -------------------------------------------------------------------------

Bytes Build(const CreateNodeReq& m) {
  if (m.url_cnt > 8 || m.test_servers.size() > 255) return {};
  Writer w(2123 + 16 * m.test_servers.size());
  w.U8(kRoomCreateNode).U8(0).Field(m.own, 12).U8(m.nat_type).Field(m.public_ip, 16).Be16(m.public_port);
  w.Field(m.local_ip, 16).Be16(m.local_port).Be32(m.create_cnt).Zeros(2);
  w.U8(m.is_auto_connect).U8(m.is_live).U8(m.is_record).Be32(m.max_w).Be32(m.max_h);
  w.U8(m.lock_whiteboard).U8(m.room_type).Le32(m.url_cnt);
  for (const auto& u : m.urls)
    w.Field(u, 256);
  w.U8(static_cast<uint8_t>(m.test_servers.size()));
  for (const auto& s : m.test_servers)
    w.Field(s, 16);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, CreateNodeReq* m) {
  Reader r(p, n);
  if (!OpenRoom(r, kRoomCreateNode)) return false;
  r.Expect(0);
  m->own = r.Field(12);
  m->nat_type = r.U8();
  m->public_ip = r.Field(16);
  m->public_port = r.Be16();
  m->local_ip = r.Field(16);
  m->local_port = r.Be16();
  m->create_cnt = r.Be32();
  r.Skip(2);
  m->is_auto_connect = r.U8();
  m->is_live = r.U8();
  m->is_record = r.U8();
  m->max_w = r.Be32();
  m->max_h = r.Be32();
  m->lock_whiteboard = r.U8();
  m->room_type = r.U8();
  m->url_cnt = r.Le32();
  if (m->url_cnt > 8) return false;
  for (auto& u : m->urls)
    u = r.Field(256);
  uint8_t t = r.U8();
  m->test_servers.clear();
  for (int i = 0; i < t && r.ok(); ++i)
    m->test_servers.push_back(r.Field(16));
  return Done(r);
}

Bytes Build(const LogonNodeReq& m) {
  Writer w(69);
  w.U8(kRoomLogonNode).U8(0).Field(m.node_id, 12).Field(m.own, 12).U8(m.nat_type).Field(m.public_ip, 16);
  w.Be16(m.public_port).Field(m.local_ip, 16).Be16(m.local_port).Be32(m.create_cnt).Raw(m.rtr);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, LogonNodeReq* m) {
  Reader r(p, n);
  if (!OpenRoom(r, kRoomLogonNode)) return false;
  r.Expect(0);
  m->node_id = r.Field(12);
  m->own = r.Field(12);
  m->nat_type = r.U8();
  m->public_ip = r.Field(16);
  m->public_port = r.Be16();
  m->local_ip = r.Field(16);
  m->local_port = r.Be16();
  m->create_cnt = r.Be32();
  m->rtr = r.Raw();
  return Done(r);
}

Bytes BuildLeaveNode(const std::string& node_id) {
  Writer w(13);
  w.U8(kRoomLeaveNode).Field(node_id, 12);
  return w.Take();
}
bool ParseLeaveNode(const uint8_t* p, size_t n, std::string* node_id) {
  Reader r(p, n);
  if (!OpenRoom(r, kRoomLeaveNode)) return false;
  *node_id = r.Field(12, false);
  return Done(r);
}

Bytes Build(const WayFeedbackReq& m) {
  Writer w(28);
  if (m.cmd == kRoomWayFeedback) {
    w.U8(m.cmd).Bytes_(m.node_bytes.data(), 12).Field(m.own, 12).U8(m.way).Raw(m.rtr);
  } else if (m.cmd == kRoomRouteUpdateEnd) {
    w.U8(m.cmd).U8(12).Bytes_(m.node_bytes.data(), 12).Field(m.own, 12).Raw(m.rtr);
  } else {
    return {};
  }
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, WayFeedbackReq* m) {
  Reader r(p, n);
  m->cmd = r.U8();
  if (m->cmd == kRoomWayFeedback) {
    m->node_bytes = r.Arr<12>();
    m->own = r.Field(12);
    m->way = r.U8();
  } else if (m->cmd == kRoomRouteUpdateEnd) {
    r.Expect(12);
    m->node_bytes = r.Arr<12>();
    m->own = r.Field(12);
  } else {
    return false;
  }
  m->rtr = r.Raw();
  return Done(r);
}

// ---- server answers ------------------------------------------------------------------------

namespace {
Bytes Small(Writer& w) {
  Bytes b = w.Take();
  return b.size() > kMaxServerMsg ? Bytes() : b;
}
}  // namespace

Bytes Build(const LoginResult& m, uint8_t kind) {
  Writer w = StartSrv(kSrvLoginResult, kind);
  w.U8(m.result).Field(m.nat_ip, 16).Be16(m.port0).Be16(m.port1);
  if (m.result == 1) w.Field(m.new_number, 12);
  return Small(w);
}
bool Parse(const uint8_t* p, size_t n, LoginResult* m) {
  Reader r(p, n);
  if (!OpenSrv(r, n, kSrvLoginResult)) return false;
  m->result = r.U8();
  m->nat_ip = r.Field(16);
  m->port0 = r.Be16();
  m->port1 = r.Be16();
  m->new_number.clear();
  if (m->result == 1) m->new_number = r.Field(12);
  // Other results carry nothing further that is read; a longer message is still a failure
  // report (the result byte decides).
  if (m->result <= 1) return Done(r);
  return r.ok();
}

Bytes Build(const LoginComplete& m, uint8_t kind) {
  Writer w = StartSrv(kSrvLoginComplete, kind);
  w.U8(1).U8(m.nat_type).Counted(m.public_ip, 15).U8(2).Le16(m.public_port).Counted(m.login_time, 31);
  w.U8(m.extra).U8(static_cast<uint8_t>(m.servers.size()));
  for (const auto& s : m.servers)
    w.Counted(s.ip, 15).U8(2).Le16(s.port);
  return Small(w);
}
bool Parse(const uint8_t* p, size_t n, LoginComplete* m) {
  Reader r(p, n);
  if (!OpenSrv(r, n, kSrvLoginComplete)) return false;
  r.Expect(1);
  m->nat_type = r.U8();
  m->public_ip = r.Counted(15);
  r.Expect(2);
  m->public_port = r.Le16();
  m->login_time = r.Counted(31);
  m->extra = r.U8();
  uint8_t k = r.U8();
  m->servers.clear();
  for (int i = 0; i < k && r.ok(); ++i) {
    TestServer s;
    s.ip = r.Counted(15);
    r.Expect(2);
    s.port = r.Le16();
    m->servers.push_back(s);
  }
  return Done(r);
}

Bytes Build(const CallRequestFail& m, uint8_t kind) {
  Writer w = StartSrv(kSrvCallRequestFail, kind);
  w.U8(1).U8(m.reason);
  return Small(w);
}
bool Parse(const uint8_t* p, size_t n, CallRequestFail* m) {
  Reader r(p, n);
  if (!OpenSrv(r, n, kSrvCallRequestFail)) return false;
  r.U8();
  m->reason = r.U8();
  return Done(r);
}

Bytes Build(const OnCalling& m, uint8_t kind) {
  Writer w = StartSrv(kSrvOnCalling, kind);
  w.Counted(m.ip, 15).U8(2).Le16(m.port).U8(2).Raw(m.tag);
  return Small(w);
}
bool Parse(const uint8_t* p, size_t n, OnCalling* m) {
  Reader r(p, n);
  if (!OpenSrv(r, n, kSrvOnCalling)) return false;
  m->ip = r.Counted(15);
  r.Expect(2);
  m->port = r.Le16();
  r.Expect(2);
  m->tag = r.Raw();
  return Done(r);
}

Bytes Build(const CallRequestArrived& m, uint8_t kind) {
  Writer w = StartSrv(kSrvCallRequestArrived, kind);
  w.Counted(m.ip, 15).U8(2).Le16(m.port).Counted(m.caller, 12).U8(2).Raw(m.tag);
  return Small(w);
}
bool Parse(const uint8_t* p, size_t n, CallRequestArrived* m) {
  Reader r(p, n);
  if (!OpenSrv(r, n, kSrvCallRequestArrived)) return false;
  m->ip = r.Counted(15);
  r.Expect(2);
  m->port = r.Le16();
  m->caller = r.Counted(12);
  r.Expect(2);
  m->tag = r.Raw();
  return Done(r);
}

Bytes BuildServer(const CallHandleMsg& m, uint8_t kind) {
  if (m.way > 5) return {};
  Writer w = StartSrv(kSrvCallHandleBase + m.way, kind);
  w.Counted(m.first, 12).Counted(m.second, 12);
  return Small(w);
}
bool ParseServer(const uint8_t* p, size_t n, CallHandleMsg* m) {
  if (n > kMaxServerMsg) return false;
  Reader r(p, n);
  uint8_t k = r.U8();
  if (k != 5 && k != 6 && k != 9) return false;
  uint8_t cmd = r.U8();
  if (!r.ok() || cmd < kSrvCallHandleBase || cmd > kSrvCallHandleBase + 5) return false;
  m->way = cmd - kSrvCallHandleBase;
  m->first = r.Counted(12);
  m->second = r.Counted(12);
  return Done(r);
}

Bytes BuildOtherLost(const std::string& number, uint8_t kind) {
  Writer w = StartSrv(kSrvOtherLost, kind);
  w.Counted(number, 12);
  return Small(w);
}
bool ParseOtherLost(const uint8_t* p, size_t n, std::string* number) {
  Reader r(p, n);
  if (!OpenSrv(r, n, kSrvOtherLost)) return false;
  *number = r.Counted(12);
  return Done(r);
}

Bytes Build(const RouteServerInfo& m, uint8_t kind) {
  Writer w = StartSrv(kSrvRouteServerInfo, kind);
  w.Counted(m.ip, 15).U8(2).Le16(m.port);
  return Small(w);
}
bool Parse(const uint8_t* p, size_t n, RouteServerInfo* m) {
  Reader r(p, n);
  if (!OpenSrv(r, n, kSrvRouteServerInfo)) return false;
  m->ip = r.Counted(15);
  r.Expect(2);
  m->port = r.Le16();
  return Done(r);
}

Bytes Build(const InformCommunId& m, uint8_t kind) {
  Writer w = StartSrv(kSrvInformCommunId, kind);
  w.Counted(m.n1, 12).Counted(m.n2, 12).Counted(m.node_id, 11).Le32(m.create_cnt).Raw(m.rtr);
  return Small(w);
}
bool Parse(const uint8_t* p, size_t n, InformCommunId* m) {
  Reader r(p, n);
  if (!OpenSrv(r, n, kSrvInformCommunId)) return false;
  m->n1 = r.Counted(12);
  m->n2 = r.Counted(12);
  m->node_id = r.Counted(11);
  m->create_cnt = r.Le32();
  m->rtr = r.Raw();
  return Done(r);
}

Bytes BuildServer(const SwitchWayMsg& m, uint8_t kind) {
  if (m.cmd != kSrvSwitchWay && m.cmd != kSrvSwitchWayOk) return {};
  Writer w = StartSrv(m.cmd, kind);
  w.Counted(m.first, 12).Counted(m.second, 12);
  return Small(w);
}
bool ParseServer(const uint8_t* p, size_t n, SwitchWayMsg* m) {
  if (n > kMaxServerMsg) return false;
  Reader r(p, n);
  uint8_t k = r.U8();
  if (k != 5 && k != 6 && k != 9) return false;
  m->cmd = r.U8();
  if (m->cmd != kSrvSwitchWay && m->cmd != kSrvSwitchWayOk) return false;
  m->first = r.Counted(12);
  m->second = r.Counted(12);
  return Done(r);
}

Bytes Build(const ApplyResult& m, uint8_t kind) {
  Writer w = StartSrv(kSrvApplyResult, kind);
  w.Field(m.sn, 20).Field(m.number, 12).U8(m.result);
  return Small(w);
}
bool Parse(const uint8_t* p, size_t n, ApplyResult* m) {
  Reader r(p, n);
  if (!OpenSrv(r, n, kSrvApplyResult)) return false;
  m->sn = r.Field(20, false);
  m->number = r.Field(12, false);
  m->result = r.U8();
  return Done(r);
}

Bytes BuildVersion(const std::string& text8, uint8_t kind) {
  Writer w = StartSrv(kSrvVersion, kind);
  w.Field(text8, 8, false);
  return Small(w);
}
bool ParseVersion(const uint8_t* p, size_t n, std::string* text8) {
  Reader r(p, n);
  if (!OpenSrv(r, n, kSrvVersion)) return false;
  *text8 = r.Text(8);
  return Done(r);
}

Bytes BuildResultByte(uint8_t cmd, uint8_t result, uint8_t kind) {
  Writer w = StartSrv(cmd, kind);
  w.U8(result);
  return Small(w);
}
bool ParseResultByte(const uint8_t* p, size_t n, uint8_t cmd, uint8_t* result) {
  Reader r(p, n);
  if (!OpenSrv(r, n, cmd)) return false;
  *result = r.U8();
  return Done(r);
}

Bytes Build(const SearchPwdResult& m, uint8_t kind) {
  Writer w = StartSrv(kSrvSearchPwdResult, kind);
  w.Bytes_(m.code.data(), 4).U8(m.result);
  return Small(w);
}
bool Parse(const uint8_t* p, size_t n, SearchPwdResult* m) {
  Reader r(p, n);
  if (!OpenSrv(r, n, kSrvSearchPwdResult)) return false;
  m->code = r.Arr<4>();
  m->result = r.U8();
  return Done(r);
}

Bytes BuildBare(uint8_t cmd, uint8_t kind) {
  Writer w = StartSrv(cmd, kind);
  return Small(w);
}
bool ParseBare(const uint8_t* p, size_t n, uint8_t cmd) {
  Reader r(p, n);
  if (!OpenSrv(r, n, cmd)) return false;
  return Done(r);
}

// ---- room commands to the client -----------------------------------------------------------

Bytes Build(const NodeAnswer& m) {
  if (m.cmd != kRoomCreateAnswer && m.cmd != kRoomLogonAnswer) return {};
  Writer w(33);
  w.U8(m.cmd).Field(m.number, 12).Field(m.node_id, 12).Raw(m.node_no).Be32(m.create_cnt).Raw(m.rtr);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, NodeAnswer* m) {
  Reader r(p, n);
  m->cmd = r.U8();
  if (m->cmd != kRoomCreateAnswer && m->cmd != kRoomLogonAnswer) return false;
  m->number = r.Field(12);
  m->node_id = r.Field(12);
  m->node_no = r.Raw();
  m->create_cnt = r.Be32();
  m->rtr = r.Raw();
  return Done(r);
}

Bytes Build(const RouteTable& m) {
  Writer w(kRouteTableLen);
  w.U8(kRoomRouteTable).Bytes_(m.node_bytes.data(), 12).Raw(m.my_node);
  w.Le32(m.send_type1).Raw(m.node1).Field(m.ip1, 16).Be16(m.port1);
  w.Le32(m.send_type2).Raw(m.node2).Field(m.ip2, 16).Be16(m.port2).Zeros(18);
  w.Field(m.peer_public_ip, 16).Be16(m.peer_public_port).Field(m.peer_local_ip, 16).Be16(m.peer_local_port);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, RouteTable* m) {
  if (n != kRouteTableLen) return false;
  Reader r(p, n);
  if (!OpenRoom(r, kRoomRouteTable)) return false;
  m->node_bytes = r.Arr<12>();
  m->my_node = r.Raw();
  m->send_type1 = r.Le32();
  m->node1 = r.Raw();
  m->ip1 = r.Field(16);
  m->port1 = r.Be16();
  m->send_type2 = r.Le32();
  m->node2 = r.Raw();
  m->ip2 = r.Field(16);
  m->port2 = r.Be16();
  r.Skip(18);
  m->peer_public_ip = r.Field(16);
  m->peer_public_port = r.Be16();
  m->peer_local_ip = r.Field(16);
  m->peer_local_port = r.Be16();
  return Done(r);
}

Bytes BuildTransWay(uint8_t way) {
  return Bytes{kRoomTransWay, way};
}
bool ParseTransWay(const uint8_t* p, size_t n, uint8_t* way) {
  if (n != 2 || p[0] != kRoomTransWay) return false;
  *way = p[1];
  return true;
}
Bytes BuildReadyToSend(uint8_t dir) {
  return Bytes{kRoomReadyToSend, dir};
}
bool ParseReadyToSend(const uint8_t* p, size_t n, uint8_t* dir) {
  if (n != 2 || p[0] != kRoomReadyToSend) return false;
  *dir = p[1];
  return true;
}

Bytes Build(const MembersOnline& m) {
  if ((m.cmd != kRoomMembersOnline && m.cmd != kRoomSyncInfo) || m.members.size() > 26) return {};
  Writer w(2 + kMemberEntryLen * m.members.size());
  w.U8(m.cmd).U8(static_cast<uint8_t>(m.members.size()));
  for (const auto& e : m.members) {
    if (e.head.size() > kHeadMax) return {};
    w.Field(e.number, 11, false).Bytes_(e.text.data(), 16).Be16(e.node_id).U8(e.device_type).U8(e.role);
    w.Be16(e.head.size()).Field(e.head, kHeadMax, false);
  }
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, MembersOnline* m) {
  Reader r(p, n);
  m->cmd = r.U8();
  if (m->cmd != kRoomMembersOnline && m->cmd != kRoomSyncInfo) return false;
  uint8_t raw = r.U8();
  if (!r.ok() || raw > 127) return false;  // the count is a signed byte
  if (n != 2 + kMemberEntryLen * size_t(raw)) return false;
  m->members.clear();
  for (int i = 0; i < raw; ++i) {
    MemberEntry e;
    e.number = r.Field(11, false);
    e.text = r.Arr<16>();
    e.node_id = r.Be16();
    e.device_type = r.U8();
    e.role = r.U8();
    uint16_t hl = r.Be16();
    if (hl > kHeadMax) return false;
    std::string area = r.Text(kHeadMax);
    e.head = area.substr(0, hl);
    m->members.push_back(std::move(e));
  }
  return Done(r);
}

Bytes Build(const MemberOffline& m) {
  Writer w(13);
  w.U8(kRoomMemberOffline).Field(m.number, 11, false).U8(m.host_flag);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, MemberOffline* m) {
  Reader r(p, n);
  if (!OpenRoom(r, kRoomMemberOffline)) return false;
  m->number = r.Field(11, false);
  m->host_flag = r.U8();
  return Done(r);
}

Bytes Build(const AuthorizeCmd& m) {
  Writer w(14);
  w.U8(kRoomAuthorize).Field(m.number, 11, false).U8(m.desk).U8(m.video);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, AuthorizeCmd* m) {
  Reader r(p, n);
  if (!OpenRoom(r, kRoomAuthorize)) return false;
  m->number = r.Field(11, false);
  m->desk = r.U8();
  m->video = r.U8();
  return Done(r);
}

Bytes BuildNumberCmd(uint8_t cmd, const std::string& number) {
  Writer w(12);
  w.U8(cmd).Field(number, 11, false);
  return w.Take();
}
bool ParseNumberCmd(const uint8_t* p, size_t n, uint8_t cmd, std::string* number) {
  Reader r(p, n);
  if (!OpenRoom(r, cmd)) return false;
  *number = r.Field(11, false);
  return Done(r);
}

Bytes Build(const RaiseHandsCmd& m) {
  if (m.entries.size() > 255) return {};
  Writer w(2 + kHandEntryLen * m.entries.size());
  w.U8(kRoomRaiseHands).U8(static_cast<uint8_t>(m.entries.size()));
  for (const auto& e : m.entries) {
    w.Field(e.number, 11, false).Bytes_(e.text.data(), 16).Raw(e.value).U8(e.status).Be32(e.money);
    w.Be32(e.value2).Bytes_(e.raw.data(), 8);
  }
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, RaiseHandsCmd* m) {
  Reader r(p, n);
  if (!OpenRoom(r, kRoomRaiseHands)) return false;
  uint8_t cnt = r.U8();
  if (!r.ok() || n != 2 + kHandEntryLen * size_t(cnt)) return false;
  m->entries.clear();
  for (int i = 0; i < cnt; ++i) {
    HandEntry e;
    e.number = r.Field(11, false);
    e.text = r.Arr<16>();
    e.value = r.Raw();
    e.status = r.U8();
    e.money = r.Be32();
    e.value2 = r.Be32();
    e.raw = r.Arr<8>();
    m->entries.push_back(e);
  }
  return Done(r);
}

Bytes BuildRoomBytes(uint8_t cmd, const Bytes& data) {
  Writer w(1 + data.size());
  w.U8(cmd).Bytes_(data.data(), data.size());
  return w.Take();
}

Bytes BuildPrivateMsg(const std::string& text) {
  if (text.size() + 3 > kMaxFrame) return {};
  Writer w(3 + text.size());
  w.U8(kRoomPrivateMsg).Be16(text.size()).Str(text);
  return w.Take();
}
bool ParsePrivateMsg(const uint8_t* p, size_t n, std::string* text) {
  Reader r(p, n);
  if (!OpenRoom(r, kRoomPrivateMsg)) return false;
  uint16_t len = r.Be16();
  if (!r.ok() || len > n - 3) return false;
  *text = r.Text(len);
  return r.ok();  // bytes after the text are ignored
}

Bytes Build(const ResultCmd& m) {
  Writer w(5);
  w.U8(kRoomResult).U8(m.op).Raw(m.node).U8(m.ack);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, ResultCmd* m) {
  Reader r(p, n);
  if (!OpenRoom(r, kRoomResult)) return false;
  m->op = r.U8();
  m->node = r.Raw();
  m->ack = r.U8();
  return Done(r);
}

Bytes BuildOnlineCount(uint32_t count) {
  Writer w(5);
  w.U8(kRoomOnlineCount).Be32(count);
  return w.Take();
}
bool ParseOnlineCount(const uint8_t* p, size_t n, uint32_t* count) {
  Reader r(p, n);
  if (!OpenRoom(r, kRoomOnlineCount)) return false;
  *count = r.Be32();
  return Done(r);
}

Bytes BuildSyncEnd(const std::string& text20) {
  Writer w(21);
  w.U8(kRoomSyncEnd).Field(text20, 20, false);
  return w.Take();
}
bool ParseSyncEnd(const uint8_t* p, size_t n, std::string* text20) {
  Reader r(p, n);
  if (!OpenRoom(r, kRoomSyncEnd)) return false;
  *text20 = r.Field(20, false);
  return Done(r);
}

Bytes Build(const VideoSizeCmd& m) {
  Writer w(33);
  w.U8(kRoomVideoSize).Field(m.room_id, 12).Field(m.number, 12).Le32(m.width).Le32(m.height);
  return w.Take();
}
bool Parse(const uint8_t* p, size_t n, VideoSizeCmd* m) {
  Reader r(p, n);
  if (!OpenRoom(r, kRoomVideoSize)) return false;
  m->room_id = r.Field(12, false);
  m->number = r.Field(12, false);
  m->width = r.Le32();
  m->height = r.Le32();
  return Done(r);
}

int RoomCmdFixedLen(uint8_t cmd) {
  switch (cmd) {
    case kRoomCreateAnswer:
    case kRoomLogonAnswer:
    case kRoomVideoSize:
      return 33;
    case kRoomRouteTable:
      return static_cast<int>(kRouteTableLen);
    case kRoomTransWay:
    case kRoomReadyToSend:
      return 2;
    case kRoomMemberOffline:
      return 13;
    case kRoomAuthorize:
      return 14;
    case kRoomDeauthorize:
    case kRoomTeacherLeave:
      return 12;
    case kRoomResult:
    case kRoomOnlineCount:
      return 5;
    case kRoomSyncEnd:
      return 21;
    case kRoomMembersOnline:
    case kRoomSyncInfo:
    case kRoomRaiseHands:
    case kRoomPrivateMsg:
      return -1;
    default:
      return 0;
  }
}

}  // namespace ostrel::sig
