// Builders and parsers of every signalling message.
//
// Each message's layout is written once, as a function over an `io` that is either the Writer
// (building) or the Reader (parsing): the same list of fields, in wire order, makes both
// directions. A layout is a generic lambda `(auto& io, auto& m)`; when building, `m` is the
// caller's const message, when parsing, a fresh message the reader fills field by field, so a
// layout may branch on a field it has already passed (a command byte, a result code).
//
// Field kinds (Writer and Reader both offer each):
//   Const(v)              one byte of value v; a parser refuses any other value
//   Filler(n, v)          n bytes written as v and skipped unread by the parser
//   U8, Be16, Le16, Be32, Le32, Array   numbers in the byte order named, raw byte arrays
//   Counted(s, max)       a length byte, then at most `max` bytes of text
//   Fixed(s, w, end)      text in a NUL-padded field of w bytes (see End)
//   Text16(s, max)        a big-endian 16-bit length, then the text
//   Area16(s, w)          a big-endian 16-bit length, then the text in a zero-padded area of w bytes
//   List8(v, max, each)   a count byte (at most max), then the records, each laid out by `each`
//   Rest(bytes)           everything up to the end of the message
//   Check(cond)           a value the layout has passed is out of range: refuse the message
//   Request(cmd), Server(cmd), ServerKind, Cmd, CmdFrom   the head: 3 or the server's kind,
//                         then a fixed command or one of several (stored in the message)
// A third io, the Sizer, measures a message so that the Writer allocates it once.
// A builder returns an empty vector when a field does not fit; a parser returns false unless the
// whole layout was read and nothing is left over (layouts that ignore a tail say so).
#include "ostrel/sig_codec.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace ostrel::sig {

namespace {

// How a fixed text field ends.
enum class End {
  kNul,      // the text leaves room for a NUL, both ways
  kFull,     // the text may fill the field
  kSentNul,  // built with room for a NUL; a field filled to its end is still read
  kPadded,   // built NUL-padded; read back whole, padding included
};

// Measures a message before it is written, so that the Writer allocates once.
class Sizer {
 public:
  void Const(uint8_t) { n_ += 1; }
  void Filler(size_t n, uint8_t = 0) { n_ += n; }
  void U8(uint8_t) { n_ += 1; }
  void Be16(uint16_t) { n_ += 2; }
  void Le16(uint16_t) { n_ += 2; }
  void Be32(uint32_t) { n_ += 4; }
  void Le32(uint32_t) { n_ += 4; }
  template <size_t N>
  void Array(const std::array<uint8_t, N>&) {
    n_ += N;
  }
  void Counted(const std::string& s, size_t) { n_ += 1 + s.size(); }
  void Fixed(const std::string&, size_t width, End = End::kNul) { n_ += width; }
  void Text16(const std::string& s, size_t) { n_ += 2 + s.size(); }
  void Area16(const std::string&, size_t width) { n_ += 2 + width; }
  template <class T, class Each>
  void List8(const std::vector<T>& v, size_t, Each each) {
    n_ += 1;
    for (const T& e : v)
      each(*this, e);
  }
  void Rest(const Bytes& d) { n_ += d.size(); }
  void Check(bool) {}
  void Request(uint8_t) { n_ += 2; }
  void Server(uint8_t) { n_ += 2; }
  void ServerKind() { n_ += 1; }
  void Cmd(uint8_t, std::initializer_list<uint8_t>) { n_ += 1; }
  void CmdFrom(uint8_t, uint8_t, uint8_t) { n_ += 1; }
  void MaybeConst(uint8_t, size_t) { n_ += 1; }
  void AnyTail() {}

  size_t size() const { return n_; }

 private:
  size_t n_ = 0;
};

// Writes into a zeroed buffer of the size the Sizer measured, so padding costs nothing.
class Writer {
 public:
  Writer(uint8_t kind, size_t size) : b_(size), kind_(kind) {}

  void Const(uint8_t v) { U8(v); }
  void Filler(size_t n, uint8_t v = 0) {
    if (!Room(n)) return;
    if (v) std::memset(b_.data() + pos_, v, n);
    pos_ += n;
  }
  void U8(uint8_t v) { Put(&v, 1); }
  void Be16(uint16_t v) { Int(v, 2, true); }
  void Le16(uint16_t v) { Int(v, 2, false); }
  void Be32(uint32_t v) { Int(v, 4, true); }
  void Le32(uint32_t v) { Int(v, 4, false); }
  template <size_t N>
  void Array(const std::array<uint8_t, N>& a) {
    Put(a.data(), N);
  }
  void Counted(const std::string& s, size_t max) {
    if (!Fits(s.size() <= max && s.size() <= 255)) return;
    U8(static_cast<uint8_t>(s.size()));
    Put(s.data(), s.size());
  }
  void Fixed(const std::string& s, size_t width, End end = End::kNul) {
    bool nul = end == End::kNul || end == End::kSentNul;
    if (!Fits(s.size() <= (nul ? width - 1 : width))) return;
    Put(s.data(), s.size());
    Filler(width - s.size());
  }
  void Text16(const std::string& s, size_t max) {
    if (!Fits(s.size() <= max && s.size() <= 0xFFFF)) return;
    Be16(static_cast<uint16_t>(s.size()));
    Put(s.data(), s.size());
  }
  void Area16(const std::string& s, size_t width) {
    if (!Fits(s.size() <= width && s.size() <= 0xFFFF)) return;
    Be16(static_cast<uint16_t>(s.size()));
    Fixed(s, width, End::kFull);
  }
  template <class T, class Each>
  void List8(const std::vector<T>& v, size_t max, Each each) {
    if (!Fits(v.size() <= max && v.size() <= 255)) return;
    U8(static_cast<uint8_t>(v.size()));
    for (const T& e : v)
      each(*this, e);
  }
  void Rest(const Bytes& d) { Put(d.data(), d.size()); }
  void Check(bool ok) { Fits(ok); }

  // Message heads: a client request (3, command) and a server message (kind, command).
  void Request(uint8_t cmd) {
    U8(3);
    U8(cmd);
  }
  void Server(uint8_t cmd) {
    ServerKind();
    U8(cmd);
  }
  void ServerKind() {
    U8(kind_);
    limit_ = kMaxServerMsg;
  }
  // A command byte that must be one of `allowed`.
  void Cmd(uint8_t cmd, std::initializer_list<uint8_t> allowed) {
    if (Fits(std::find(allowed.begin(), allowed.end(), cmd) != allowed.end())) U8(cmd);
  }
  // A command byte base + way, way at most `max`.
  void CmdFrom(uint8_t way, uint8_t base, uint8_t max) {
    if (Fits(way <= max)) U8(static_cast<uint8_t>(base + way));
  }
  // A byte the parser reads only while `left` bytes remain (older peers leave it out).
  void MaybeConst(uint8_t v, size_t /*left*/) { U8(v); }
  void AnyTail() {}

  Bytes Take() { return bad_ || pos_ != b_.size() || pos_ > limit_ ? Bytes() : std::move(b_); }

 private:
  bool Fits(bool ok) {
    if (!ok) bad_ = true;
    return ok;
  }
  bool Room(size_t k) { return Fits(b_.size() - pos_ >= k); }
  void Put(const void* p, size_t k) {
    if (!Room(k) || k == 0) return;
    std::memcpy(b_.data() + pos_, p, k);
    pos_ += k;
  }
  void Int(uint32_t v, size_t k, bool big) {
    if (!Room(k)) return;
    for (size_t i = 0; i < k; ++i)
      b_[pos_ + i] = static_cast<uint8_t>(v >> 8 * (big ? k - 1 - i : i));
    pos_ += k;
  }

  Bytes b_;
  size_t pos_ = 0;
  uint8_t kind_;
  size_t limit_ = kMaxFrame;
  bool bad_ = false;
};

// Any read beyond the end, or a value out of range, fails the reader; later reads do nothing.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(p ? n : 0) {}

  void Const(uint8_t v) {
    if (Get() != v) ok_ = false;
  }
  void Filler(size_t n, uint8_t = 0) {
    if (Need(n)) pos_ += n;
  }
  void U8(uint8_t& v) { v = Get(); }
  void Be16(uint16_t& v) { v = static_cast<uint16_t>(Int(2, true)); }
  void Le16(uint16_t& v) { v = static_cast<uint16_t>(Int(2, false)); }
  void Be32(uint32_t& v) { v = Int(4, true); }
  void Le32(uint32_t& v) { v = Int(4, false); }
  template <size_t N>
  void Array(std::array<uint8_t, N>& a) {
    if (!Need(N)) return;
    std::memcpy(a.data(), p_ + pos_, N);
    pos_ += N;
  }
  void Counted(std::string& s, size_t max) {
    uint8_t len = Get();
    if (ok_ && len > max) ok_ = false;
    Text(s, len);
  }
  void Fixed(std::string& s, size_t width, End end = End::kNul) {
    if (!Need(width)) return;
    const char* f = reinterpret_cast<const char*>(p_ + pos_);
    size_t len = end == End::kPadded ? width : strnlen(f, width);
    if (end == End::kNul && len == width) {
      ok_ = false;
      return;
    }
    s.assign(f, len);
    pos_ += width;
  }
  void Text16(std::string& s, size_t max) {
    uint16_t len = 0;
    Be16(len);
    if (ok_ && len > max) ok_ = false;
    Text(s, len);
  }
  void Area16(std::string& s, size_t width) {
    uint16_t len = 0;
    Be16(len);
    if (ok_ && len > width) ok_ = false;
    if (!Need(width)) return;
    s.assign(reinterpret_cast<const char*>(p_ + pos_), len);
    pos_ += width;
  }
  template <class T, class Each>
  void List8(std::vector<T>& v, size_t max, Each each) {
    uint8_t count = Get();
    if (ok_ && count > max) ok_ = false;
    if (ok_) v.reserve(count);
    for (int i = 0; i < count && ok_; ++i) {
      T e{};
      each(*this, e);
      v.push_back(std::move(e));
    }
  }
  void Rest(Bytes& d) {
    if (!ok_) return;
    d.assign(p_ + pos_, p_ + n_);
    pos_ = n_;
  }
  void Check(bool ok) {
    if (!ok) ok_ = false;
  }

  void Request(uint8_t cmd) {
    Const(3);
    Const(cmd);
  }
  void Server(uint8_t cmd) {
    ServerKind();
    Const(cmd);
  }
  // Server messages come as kind 5, 6 or 9 and are never longer than 128 bytes.
  void ServerKind() {
    uint8_t k = n_ > kMaxServerMsg ? 0 : Get();
    if (k != 5 && k != 6 && k != 9) ok_ = false;
  }
  void Cmd(uint8_t& cmd, std::initializer_list<uint8_t> allowed) {
    cmd = Get();
    if (std::find(allowed.begin(), allowed.end(), cmd) == allowed.end()) ok_ = false;
  }
  void CmdFrom(uint8_t& way, uint8_t base, uint8_t max) {
    uint8_t cmd = Get();
    if (cmd < base || cmd > base + max) ok_ = false;
    way = static_cast<uint8_t>(cmd - base);
  }
  void MaybeConst(uint8_t v, size_t left) {
    if (ok_ && n_ - pos_ == left) Const(v);
  }
  void AnyTail() {
    if (ok_) pos_ = n_;
  }

  bool Done() const { return ok_ && pos_ == n_; }

 private:
  bool Need(size_t k) {
    if (ok_ && n_ - pos_ < k) ok_ = false;
    return ok_;
  }
  uint8_t Get() { return Need(1) ? p_[pos_++] : 0; }
  uint32_t Int(size_t k, bool big) {
    if (!Need(k)) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < k; ++i)
      v |= uint32_t(p_[pos_ + i]) << 8 * (big ? k - 1 - i : i);
    pos_ += k;
    return v;
  }
  void Text(std::string& s, size_t len) {
    if (!Need(len)) return;
    s.assign(reinterpret_cast<const char*>(p_ + pos_), len);
    pos_ += len;
  }

  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Building and parsing with a layout. A parse starts from a default message, so fields that a
// message does not carry (a 0x52's way, a failed log-in's new number) read as their defaults.
template <class M, class Layout>
Bytes Write(const M& m, Layout layout, uint8_t kind = 5) {
  Sizer size;
  layout(size, m);
  if (size.size() > kMaxFrame) return {};
  Writer w(kind, size.size());
  layout(w, m);
  return w.Take();
}

template <class M, class Layout>
bool Read(const uint8_t* p, size_t n, M* m, Layout layout) {
  *m = M{};
  Reader r(p, n);
  layout(r, *m);
  return r.Done();
}

struct NoFields {};

}  // namespace

// The builder and parser of a message under the usual names, both from its layout.
#define BUILD_AND_PARSE(Type, layout)               \
  Bytes Build(const Type& m) {                      \
    return Write(m, layout);                        \
  }                                                 \
  bool Parse(const uint8_t* p, size_t n, Type* m) { \
    return Read(p, n, m, layout);                   \
  }
// The same for a server message, which is built with the kind the caller gives.
#define SERVER_BUILD_AND_PARSE(Type, layout)        \
  Bytes Build(const Type& m, uint8_t kind) {        \
    return Write(m, layout, kind);                  \
  }                                                 \
  bool Parse(const uint8_t* p, size_t n, Type* m) { \
    return Read(p, n, m, layout);                   \
  }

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

// The room id as the client reports it (03 1B) and the server tells it (05 1B): two member
// numbers, the node id text, the create count and the RtrSrvID.
constexpr auto kCommunIdFields = [](auto& io, auto& first, auto& second, auto& node_id, auto& create_cnt,
                                    auto& rtr) {
  io.Counted(first, 12);
  io.Counted(second, 12);
  io.Counted(node_id, 11);
  io.Le32(create_cnt);
  io.Array(rtr);
};

// An address in a server message: the IP text, then the port with its length byte 2.
constexpr auto kAddress = [](auto& io, auto& ip, auto& port) {
  io.Counted(ip, 15);
  io.Const(2);
  io.Le16(port);
};

constexpr auto kLoginReq = [](auto& io, auto& m) {
  io.Request(kReqLogin);
  io.Counted(m.sn, 19);
  io.Counted(m.number, 12);
  io.Counted(m.name, 15);
  io.Text16(m.head, kHeadMax);
};
BUILD_AND_PARSE(LoginReq, kLoginReq)

constexpr auto kCallReq = [](auto& io, auto& m) {
  io.Request(kReqCall);
  io.Counted(m.caller, 12);
  io.Counted(m.called, 12);
  io.U8(m.client_type);
  io.U8(m.role_type);
};
BUILD_AND_PARSE(CallReq, kCallReq)

constexpr auto kCallHandleReq = [](auto& io, auto& m) {
  io.Const(3);
  io.CmdFrom(m.way, kReqCallHandleBase, 5);
  io.Counted(m.first, 12);
  io.Counted(m.second, 12);
  io.Const(2);
  io.Array(m.tag);
};
Bytes BuildRequest(const CallHandleMsg& m) {
  return Write(m, kCallHandleReq);
}
bool ParseRequest(const uint8_t* p, size_t n, CallHandleMsg* m) {
  return Read(p, n, m, kCallHandleReq);
}

constexpr auto kNumberMsg = [](auto& io, auto& m) {
  io.Const(3);
  io.Cmd(m.cmd, {kReqNatKeepAlive, kReqInform1, kReqInform2});
  io.Counted(m.number, 12);
};
BUILD_AND_PARSE(NumberMsg, kNumberMsg)

constexpr auto kCommunIdReport = [](auto& io, auto& m) {
  io.Request(kReqCommunId);
  kCommunIdFields(io, m.own, m.peer, m.node_id, m.create_cnt, m.rtr);
  io.MaybeConst(2, 3);  // the call tag may come with or without its length byte
  io.Array(m.tag);
};
BUILD_AND_PARSE(CommunIdReport, kCommunIdReport)

constexpr auto kSwitchWayReq = [](auto& io, auto& m) {
  io.Const(3);
  io.Cmd(m.cmd, {kReqSwitchWay, kReqSwitchWayOk});
  io.Counted(m.first, 12);
  io.Counted(m.second, 12);
};
Bytes BuildRequest(const SwitchWayMsg& m) {
  return Write(m, kSwitchWayReq);
}
bool ParseRequest(const uint8_t* p, size_t n, SwitchWayMsg* m) {
  return Read(p, n, m, kSwitchWayReq);
}

constexpr auto kApplyNumberReq = [](auto& io, auto& m) {  // 47 bytes
  io.Request(kReqApplyNumber);
  io.Fixed(m.text, 20);
  io.Fixed(m.number, 12);
  io.Filler(13);
};
BUILD_AND_PARSE(ApplyNumberReq, kApplyNumberReq)

constexpr auto kApplySoftReq = [](auto& io, auto& m) {
  io.Request(kReqApplyNumber);
  io.Fixed(m.sn, 20);
  io.Fixed(m.number, 12);
  io.Fixed(m.text4, 12);
  io.Counted(m.text5, 255);
};
BUILD_AND_PARSE(ApplySoftReq, kApplySoftReq)

constexpr auto kSnNumberReq = [](auto& io, auto& m) {
  io.Request(kReqModifyPassword);
  io.Fixed(m.sn, 20);
  io.Fixed(m.number, 12);
};
BUILD_AND_PARSE(SnNumberReq, kSnNumberReq)

constexpr auto kSearchPassword = [](auto& io, auto& number) {
  io.Request(kReqSearchPassword);
  io.Fixed(number, 12);
};
Bytes BuildSearchPassword(const std::string& number) {
  return Write(number, kSearchPassword);
}
bool ParseSearchPassword(const uint8_t* p, size_t n, std::string* number) {
  return Read(p, n, number, kSearchPassword);
}

constexpr auto kRegisterReq = [](auto& io, auto& m) {
  io.Request(kReqRegister);
  io.Fixed(m.own, 12);
  io.Fixed(m.text12, 12, End::kSentNul);
  io.Counted(m.text, 255);
  io.Const(0);
};
BUILD_AND_PARSE(RegisterReq, kRegisterReq)

// The host's room requests start with the node id field, the RtrSrvID and a member's number.
constexpr auto kNodeRtrNumber = [](auto& io, auto& node_id, auto& rtr, auto& number) {
  io.Fixed(node_id, 12, End::kFull);
  io.Array(rtr);
  io.Fixed(number, 11, End::kFull);
};

constexpr auto kSwapPositionsReq = [](auto& io, auto& m) {
  io.Request(kReqSwapPositions);
  kNodeRtrNumber(io, m.node_id, m.rtr, m.own);
  io.U8(m.a);
  io.U8(m.b);
};
BUILD_AND_PARSE(SwapPositionsReq, kSwapPositionsReq)

constexpr auto kAuthorizeReq = [](auto& io, auto& m) {
  io.Request(kReqAuthorize);
  kNodeRtrNumber(io, m.node_id, m.rtr, m.number);
  io.U8(m.desk);
  io.U8(m.video);
};
BUILD_AND_PARSE(AuthorizeReq, kAuthorizeReq)

constexpr auto kNodeNumberReq = [](auto& io, auto& m) {
  io.Const(3);
  io.Cmd(m.cmd, {kReqDeauthorize, kReqTeacherLeave});
  kNodeRtrNumber(io, m.node_id, m.rtr, m.number);
};
BUILD_AND_PARSE(NodeNumberReq, kNodeNumberReq)

constexpr auto kRaiseHandsReq = [](auto& io, auto& m) {
  io.Request(kReqRaiseHands);
  kNodeRtrNumber(io, m.node_id, m.rtr, m.number);
  io.U8(m.command);
};
BUILD_AND_PARSE(RaiseHandsReq, kRaiseHandsReq)

constexpr auto kRoomStatusReq = [](auto& io, auto& m) {
  io.Request(kReqRoomStatus);
  io.Fixed(m.node_id, 12, End::kFull);
  io.Array(m.rtr);
  io.Rest(m.data);
};
BUILD_AND_PARSE(RoomStatusReq, kRoomStatusReq)

constexpr auto kPrivateMsgReq = [](auto& io, auto& m) {
  io.Request(kReqPrivateMsg);
  kNodeRtrNumber(io, m.room_id, m.rtr, m.dest);
  io.Text16(m.text, 0xFFFF);
};
BUILD_AND_PARSE(PrivateMsgReq, kPrivateMsgReq)

constexpr auto kRoomTypeReq = [](auto& io, auto& m) {
  io.Request(kReqRoomType);
  io.Array(m.node_bytes);
  io.Array(m.rtr);
  io.U8(m.room_type);
  io.Fixed(m.own, 11, End::kFull);
};
BUILD_AND_PARSE(RoomTypeReq, kRoomTypeReq)

constexpr auto kRenameReq = [](auto& io, auto& m) {
  io.Request(kReqRename);
  io.Array(m.rtr);
  io.Fixed(m.node_id, 11, End::kFull);
  io.Const(0);
  io.Fixed(m.own, 11, End::kFull);
  io.Const(0);
  io.Fixed(m.name, 16);
};
BUILD_AND_PARSE(RenameReq, kRenameReq)

constexpr auto kVideoSizeReq = [](auto& io, auto& m) {
  io.Request(kReqVideoSize);
  io.Fixed(m.number, 12);
  io.Fixed(m.node_id, 11, End::kFull);
  io.Const(0);
  io.Array(m.rtr);
  io.U8(m.mode);
  io.Le32(m.width);
  io.Le32(m.height);
};
BUILD_AND_PARSE(VideoSizeReq, kVideoSizeReq)

constexpr auto kKickOffReq = [](auto& io, auto& m) {
  io.Request(kReqKickOff);
  io.Fixed(m.number, 12);
  io.Fixed(m.node_id, 11, End::kFull);
  io.Const(0);
  io.Array(m.rtr);
};
BUILD_AND_PARSE(KickOffReq, kKickOffReq)

constexpr auto kReloginReq = [](auto& io, auto& m) {  // 28 bytes
  io.Request(kReqReloginInCall);
  io.Fixed(m.own, 12);
  io.Fixed(m.peer, 12);
  io.Array(m.rtr);
};
BUILD_AND_PARSE(ReloginReq, kReloginReq)

// ---- room requests -------------------------------------------------------------------------

constexpr auto kCreateNodeReq = [](auto& io, auto& m) {  // 2123 + 16 per test server
  io.Const(kRoomCreateNode);
  io.Const(0);
  io.Fixed(m.own, 12);
  io.U8(m.nat_type);
  io.Fixed(m.public_ip, 16);
  io.Be16(m.public_port);
  io.Fixed(m.local_ip, 16);
  io.Be16(m.local_port);
  io.Be32(m.create_cnt);
  io.Filler(2);
  io.U8(m.is_auto_connect);
  io.U8(m.is_live);
  io.U8(m.is_record);
  io.Be32(m.max_w);
  io.Be32(m.max_h);
  io.U8(m.lock_whiteboard);
  io.U8(m.room_type);
  io.Le32(m.url_cnt);
  io.Check(m.url_cnt <= 8);
  for (auto& url : m.urls)
    io.Fixed(url, 256);
  io.List8(m.test_servers, 255, [](auto& io, auto& ip) { io.Fixed(ip, 16); });
};
BUILD_AND_PARSE(CreateNodeReq, kCreateNodeReq)

constexpr auto kLogonNodeReq = [](auto& io, auto& m) {  // 69 bytes
  io.Const(kRoomLogonNode);
  io.Const(0);
  io.Fixed(m.node_id, 12);
  io.Fixed(m.own, 12);
  io.U8(m.nat_type);
  io.Fixed(m.public_ip, 16);
  io.Be16(m.public_port);
  io.Fixed(m.local_ip, 16);
  io.Be16(m.local_port);
  io.Be32(m.create_cnt);
  io.Array(m.rtr);
};
BUILD_AND_PARSE(LogonNodeReq, kLogonNodeReq)

constexpr auto kLeaveNode = [](auto& io, auto& node_id) {  // 13 bytes
  io.Const(kRoomLeaveNode);
  io.Fixed(node_id, 12, End::kSentNul);
};
Bytes BuildLeaveNode(const std::string& node_id) {
  return Write(node_id, kLeaveNode);
}
bool ParseLeaveNode(const uint8_t* p, size_t n, std::string* node_id) {
  return Read(p, n, node_id, kLeaveNode);
}

// 0x50 carries the way, 0x52 a length byte 12 before the node bytes; both are 28 bytes.
constexpr auto kWayFeedbackReq = [](auto& io, auto& m) {
  io.Cmd(m.cmd, {kRoomWayFeedback, kRoomRouteUpdateEnd});
  if (m.cmd == kRoomRouteUpdateEnd) io.Const(12);
  io.Array(m.node_bytes);
  io.Fixed(m.own, 12);
  if (m.cmd == kRoomWayFeedback) io.U8(m.way);
  io.Array(m.rtr);
};
BUILD_AND_PARSE(WayFeedbackReq, kWayFeedbackReq)

// ---- server answers ------------------------------------------------------------------------

constexpr auto kLoginResult = [](auto& io, auto& m) {
  io.Server(kSrvLoginResult);
  io.U8(m.result);
  io.Fixed(m.nat_ip, 16);
  io.Be16(m.port0);
  io.Be16(m.port1);
  if (m.result == 1) io.Fixed(m.new_number, 12);
  // Other results carry nothing further that is read; a longer message is still a failure
  // report (the result byte decides).
  if (m.result > 1) io.AnyTail();
};
SERVER_BUILD_AND_PARSE(LoginResult, kLoginResult)

constexpr auto kLoginComplete = [](auto& io, auto& m) {
  io.Server(kSrvLoginComplete);
  io.Const(1);
  io.U8(m.nat_type);
  kAddress(io, m.public_ip, m.public_port);
  io.Counted(m.login_time, 31);
  io.U8(m.extra);
  io.List8(m.servers, 255, [](auto& io, auto& s) { kAddress(io, s.ip, s.port); });
};
SERVER_BUILD_AND_PARSE(LoginComplete, kLoginComplete)

constexpr auto kCallRequestFail = [](auto& io, auto& m) {
  io.Server(kSrvCallRequestFail);
  io.Filler(1, 1);
  io.U8(m.reason);
};
SERVER_BUILD_AND_PARSE(CallRequestFail, kCallRequestFail)

constexpr auto kOnCalling = [](auto& io, auto& m) {
  io.Server(kSrvOnCalling);
  kAddress(io, m.ip, m.port);
  io.Const(2);
  io.Array(m.tag);
};
SERVER_BUILD_AND_PARSE(OnCalling, kOnCalling)

constexpr auto kCallRequestArrived = [](auto& io, auto& m) {
  io.Server(kSrvCallRequestArrived);
  kAddress(io, m.ip, m.port);
  io.Counted(m.caller, 12);
  io.Const(2);
  io.Array(m.tag);
};
SERVER_BUILD_AND_PARSE(CallRequestArrived, kCallRequestArrived)

constexpr auto kCallHandleSrv = [](auto& io, auto& m) {
  io.ServerKind();
  io.CmdFrom(m.way, kSrvCallHandleBase, 5);
  io.Counted(m.first, 12);
  io.Counted(m.second, 12);
};
Bytes BuildServer(const CallHandleMsg& m, uint8_t kind) {
  return Write(m, kCallHandleSrv, kind);
}
bool ParseServer(const uint8_t* p, size_t n, CallHandleMsg* m) {
  return Read(p, n, m, kCallHandleSrv);
}

constexpr auto kOtherLost = [](auto& io, auto& number) {
  io.Server(kSrvOtherLost);
  io.Counted(number, 12);
};
Bytes BuildOtherLost(const std::string& number, uint8_t kind) {
  return Write(number, kOtherLost, kind);
}
bool ParseOtherLost(const uint8_t* p, size_t n, std::string* number) {
  return Read(p, n, number, kOtherLost);
}

constexpr auto kRouteServerInfo = [](auto& io, auto& m) {
  io.Server(kSrvRouteServerInfo);
  kAddress(io, m.ip, m.port);
};
SERVER_BUILD_AND_PARSE(RouteServerInfo, kRouteServerInfo)

constexpr auto kInformCommunId = [](auto& io, auto& m) {
  io.Server(kSrvInformCommunId);
  kCommunIdFields(io, m.n1, m.n2, m.node_id, m.create_cnt, m.rtr);
};
SERVER_BUILD_AND_PARSE(InformCommunId, kInformCommunId)

constexpr auto kSwitchWaySrv = [](auto& io, auto& m) {
  io.ServerKind();
  io.Cmd(m.cmd, {kSrvSwitchWay, kSrvSwitchWayOk});
  io.Counted(m.first, 12);
  io.Counted(m.second, 12);
};
Bytes BuildServer(const SwitchWayMsg& m, uint8_t kind) {
  return Write(m, kSwitchWaySrv, kind);
}
bool ParseServer(const uint8_t* p, size_t n, SwitchWayMsg* m) {
  return Read(p, n, m, kSwitchWaySrv);
}

constexpr auto kApplyResult = [](auto& io, auto& m) {  // 35 bytes
  io.Server(kSrvApplyResult);
  io.Fixed(m.sn, 20, End::kSentNul);
  io.Fixed(m.number, 12, End::kSentNul);
  io.U8(m.result);
};
SERVER_BUILD_AND_PARSE(ApplyResult, kApplyResult)

constexpr auto kVersion = [](auto& io, auto& text8) {
  io.Server(kSrvVersion);
  io.Fixed(text8, 8, End::kPadded);
};
Bytes BuildVersion(const std::string& text8, uint8_t kind) {
  return Write(text8, kVersion, kind);
}
bool ParseVersion(const uint8_t* p, size_t n, std::string* text8) {
  return Read(p, n, text8, kVersion);
}

constexpr auto kResultByte = [](uint8_t cmd) {
  return [cmd](auto& io, auto& result) {
    io.Server(cmd);
    io.U8(result);
  };
};
Bytes BuildResultByte(uint8_t cmd, uint8_t result, uint8_t kind) {
  return Write(result, kResultByte(cmd), kind);
}
bool ParseResultByte(const uint8_t* p, size_t n, uint8_t cmd, uint8_t* result) {
  return Read(p, n, result, kResultByte(cmd));
}

constexpr auto kSearchPwdResult = [](auto& io, auto& m) {
  io.Server(kSrvSearchPwdResult);
  io.Array(m.code);
  io.U8(m.result);
};
SERVER_BUILD_AND_PARSE(SearchPwdResult, kSearchPwdResult)

constexpr auto kBare = [](uint8_t cmd) { return [cmd](auto& io, auto&) { io.Server(cmd); }; };
Bytes BuildBare(uint8_t cmd, uint8_t kind) {
  return Write(NoFields{}, kBare(cmd), kind);
}
bool ParseBare(const uint8_t* p, size_t n, uint8_t cmd) {
  NoFields none;
  return Read(p, n, &none, kBare(cmd));
}

// ---- room commands to the client -----------------------------------------------------------

constexpr auto kNodeAnswer = [](auto& io, auto& m) {  // 33 bytes
  io.Cmd(m.cmd, {kRoomCreateAnswer, kRoomLogonAnswer});
  io.Fixed(m.number, 12);
  io.Fixed(m.node_id, 12);
  io.Array(m.node_no);
  io.Be32(m.create_cnt);
  io.Array(m.rtr);
};
BUILD_AND_PARSE(NodeAnswer, kNodeAnswer)

constexpr auto kRouteTable = [](auto& io, auto& m) {  // kRouteTableLen bytes
  io.Const(kRoomRouteTable);
  io.Array(m.node_bytes);
  io.Array(m.my_node);
  io.Le32(m.send_type1);
  io.Array(m.node1);
  io.Fixed(m.ip1, 16);
  io.Be16(m.port1);
  io.Le32(m.send_type2);
  io.Array(m.node2);
  io.Fixed(m.ip2, 16);
  io.Be16(m.port2);
  io.Filler(18);
  io.Fixed(m.peer_public_ip, 16);
  io.Be16(m.peer_public_port);
  io.Fixed(m.peer_local_ip, 16);
  io.Be16(m.peer_local_port);
};
BUILD_AND_PARSE(RouteTable, kRouteTable)

constexpr auto kTransWay = [](auto& io, auto& way) {
  io.Const(kRoomTransWay);
  io.U8(way);
};
Bytes BuildTransWay(uint8_t way) {
  return Write(way, kTransWay);
}
bool ParseTransWay(const uint8_t* p, size_t n, uint8_t* way) {
  return Read(p, n, way, kTransWay);
}

constexpr auto kReadyToSend = [](auto& io, auto& dir) {
  io.Const(kRoomReadyToSend);
  io.U8(dir);
};
Bytes BuildReadyToSend(uint8_t dir) {
  return Write(dir, kReadyToSend);
}
bool ParseReadyToSend(const uint8_t* p, size_t n, uint8_t* dir) {
  return Read(p, n, dir, kReadyToSend);
}

// The count is a signed byte; 26 entries of kMemberEntryLen already fill a frame.
constexpr auto kMembersOnline = [](auto& io, auto& m) {
  io.Cmd(m.cmd, {kRoomMembersOnline, kRoomSyncInfo});
  io.List8(m.members, 127, [](auto& io, auto& e) {
    io.Fixed(e.number, 11, End::kFull);
    io.Array(e.text);
    io.Be16(e.node_id);
    io.U8(e.device_type);
    io.U8(e.role);
    io.Area16(e.head, kHeadMax);
  });
};
BUILD_AND_PARSE(MembersOnline, kMembersOnline)

constexpr auto kMemberOffline = [](auto& io, auto& m) {  // 13 bytes
  io.Const(kRoomMemberOffline);
  io.Fixed(m.number, 11, End::kFull);
  io.U8(m.host_flag);
};
BUILD_AND_PARSE(MemberOffline, kMemberOffline)

constexpr auto kAuthorizeCmd = [](auto& io, auto& m) {  // 14 bytes
  io.Const(kRoomAuthorize);
  io.Fixed(m.number, 11, End::kFull);
  io.U8(m.desk);
  io.U8(m.video);
};
BUILD_AND_PARSE(AuthorizeCmd, kAuthorizeCmd)

constexpr auto kNumberCmd = [](uint8_t cmd) {  // 12 bytes
  return [cmd](auto& io, auto& number) {
    io.Const(cmd);
    io.Fixed(number, 11, End::kFull);
  };
};
Bytes BuildNumberCmd(uint8_t cmd, const std::string& number) {
  return Write(number, kNumberCmd(cmd));
}
bool ParseNumberCmd(const uint8_t* p, size_t n, uint8_t cmd, std::string* number) {
  return Read(p, n, number, kNumberCmd(cmd));
}

constexpr auto kRaiseHandsCmd = [](auto& io, auto& m) {  // 2 + kHandEntryLen per entry
  io.Const(kRoomRaiseHands);
  io.List8(m.entries, 255, [](auto& io, auto& e) {
    io.Fixed(e.number, 11, End::kFull);
    io.Array(e.text);
    io.Array(e.value);
    io.U8(e.status);
    io.Be32(e.money);
    io.Be32(e.value2);
    io.Array(e.raw);
  });
};
BUILD_AND_PARSE(RaiseHandsCmd, kRaiseHandsCmd)

// 0x5A, 0x5D, 0x61 and 0x63 are read by the SDK as they come; only the builder is needed.
Bytes BuildRoomBytes(uint8_t cmd, const Bytes& data) {
  return Write(data, [cmd](auto& io, auto& rest) {
    io.Const(cmd);
    io.Rest(rest);
  });
}

constexpr auto kPrivateMsg = [](auto& io, auto& text) {
  io.Const(kRoomPrivateMsg);
  io.Text16(text, 0xFFFF);
  io.AnyTail();  // bytes after the text are ignored
};
Bytes BuildPrivateMsg(const std::string& text) {
  return Write(text, kPrivateMsg);
}
bool ParsePrivateMsg(const uint8_t* p, size_t n, std::string* text) {
  return Read(p, n, text, kPrivateMsg);
}

constexpr auto kResultCmd = [](auto& io, auto& m) {  // 5 bytes
  io.Const(kRoomResult);
  io.U8(m.op);
  io.Array(m.node);
  io.U8(m.ack);
};
BUILD_AND_PARSE(ResultCmd, kResultCmd)

constexpr auto kOnlineCount = [](auto& io, auto& count) {  // 5 bytes
  io.Const(kRoomOnlineCount);
  io.Be32(count);
};
Bytes BuildOnlineCount(uint32_t count) {
  return Write(count, kOnlineCount);
}
bool ParseOnlineCount(const uint8_t* p, size_t n, uint32_t* count) {
  return Read(p, n, count, kOnlineCount);
}

constexpr auto kSyncEnd = [](auto& io, auto& text20) {  // 21 bytes
  io.Const(kRoomSyncEnd);
  io.Fixed(text20, 20, End::kFull);
};
Bytes BuildSyncEnd(const std::string& text20) {
  return Write(text20, kSyncEnd);
}
bool ParseSyncEnd(const uint8_t* p, size_t n, std::string* text20) {
  return Read(p, n, text20, kSyncEnd);
}

constexpr auto kVideoSizeCmd = [](auto& io, auto& m) {  // 33 bytes
  io.Const(kRoomVideoSize);
  io.Fixed(m.room_id, 12, End::kSentNul);
  io.Fixed(m.number, 12, End::kSentNul);
  io.Le32(m.width);
  io.Le32(m.height);
};
BUILD_AND_PARSE(VideoSizeCmd, kVideoSizeCmd)

#undef BUILD_AND_PARSE
#undef SERVER_BUILD_AND_PARSE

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
