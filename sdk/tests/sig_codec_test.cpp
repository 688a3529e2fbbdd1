// Byte-exact tables for every signalling message, round trips through the parsers, and a
// table of malformed messages that every parser refuses.
#include "ostrel/sig_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace sig = ostrel::sig;
using sig::Bytes;

namespace {

// "03 01 'ab' z3" : hex bytes, 'text' as ASCII, zN as N zero bytes.
Bytes B(const std::string& hex) {
  // Turns a table string into bytes one token at a time. Whitespace separates tokens, so quoted
  // text can't contain a space: the time in the log-in complete row is written '2024-01-01' 20
  // '10:00:00', with 20 as the hex space. A hex byte never begins with z, which keeps the zero-run
  // form unambiguous.
  Bytes out;
  std::istringstream in(hex);
  std::string tok;
  while (in >> tok) {
    if (tok.front() == '\'') {
      std::string t = tok.substr(1, tok.size() - 2);
      out.insert(out.end(), t.begin(), t.end());
    } else if (tok.front() == 'z') {
      // The count after z is decimal while plain tokens are hex, so z10 appends ten zero bytes,
      // not sixteen. An 'R1' z10 pair therefore fills a 12-byte field.
      out.insert(out.end(), std::stoul(tok.substr(1)), 0);
    } else {
      out.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    }
  }
  return out;
}

// Comparing these strings instead of the byte vectors makes a failure show both messages in
// readable hex. Every byte is followed by a space, the last one too, so literals compared with the
// result must end in a space, as in "40 00 ".
std::string Hex(const Bytes& b) {
  std::ostringstream o;
  // The two nibbles are printed separately because std::hex alone would write 0x05 as a single
  // digit. Shifting and masking also promote the byte to int, so it is printed as a number and not
  // as a character.
  for (uint8_t c : b)
    o << std::hex << (c >> 4) << (c & 15) << " ";
  return o.str();
}

// Length-prefixed messages carry this as 0b and 11 digits. Many fixed layouts use a 12-byte field
// closed by a NUL, and others give the number exactly 11 bytes, so the same value exercises all
// three forms.
const std::string kA = "00000000001";  // 11-digit numbers
const std::string kR = "00000004321";
const std::string kN = "R1";  // node id text

struct Row {
  const char* name;
  // Filled while the table is being set up, so every builder has already run before the first
  // comparison. A builder that refuses its input returns no bytes, which then shows up as an empty
  // string against the expected hex.
  Bytes built;
  Bytes expected;
};

// Pins the wire format independently of the parsers: a mistake made the same way in a builder and
// its parser would survive a round trip but not this table. The expected bytes are written by
// hand, so a deliberate layout change has to be repeated here.
TEST(SigCodec, EveryMessageIsBuiltByteForByte) {
  // The serial number has 19 characters, hence the length byte 13 in hex. The empty head still
  // takes its two length bytes, which are the 00 00 at the end of the row.
  sig::LoginReq login{"9900000000001123456", kA, "Ann", ""};
  sig::CallHandleMsg hang{4, kA, kR, {0x12, 0x34}};
  sig::CommunIdReport rep{kA, kR, kN, 7, {1, 0}, {0x12, 0x34}};
  // These two requests differ only in their last two values, 1, 0 against 0, 1, so exchanging the
  // two trailing flags in the builder would break both rows.
  sig::AuthorizeReq auth_desk{kN, kA, {1, 0}, 1, 0};
  sig::AuthorizeReq auth_video{kN, kA, {1, 0}, 0, 1};
  // The ports have four different bytes so that order is visible. This layout writes 0x1234 as 12
  // 34, high byte first.
  sig::LoginResult res_ok{0, "127.0.0.1", 0x1234, 0x5678, ""};
  // The same kind of value is not written the same way everywhere. Here the port follows a length
  // byte and goes low byte first, 02 90 1f, whereas the logon node row has 1f 90 for 0x1F90. A
  // shared port helper for both forms would break one of them.
  sig::LoginComplete done{1, "127.0.0.1", 0x1F90, "2024-01-01 10:00:00", 1, {}};
  // Width and height are four bytes, low byte first: 640 is 0x280 and becomes 80 02 00 00, 360 is
  // 0x168 and becomes 68 01 00 00.
  sig::VideoSizeReq vs{kA, kN, {1, 0}, 2, 640, 360};
  std::vector<Row> rows = {
      {"log-in without head data ends 00 00", sig::Build(login),
       B("03 01 13 '9900000000001123456' 0b '00000000001' 03 'Ann' 00 00")},
      {"call request", sig::Build(sig::CallReq{kA, kR, 0, 1}),
       B("03 0a 0b '00000000001' 0b '00000004321' 00 01")},
      {"hang-up", sig::BuildRequest(hang), B("03 14 0b '00000000001' 0b '00000004321' 02 12 34")},
      {"inform 1", sig::Build(sig::NumberMsg{0x18, kA}), B("03 18 0b '00000000001'")},
      {"room id report", sig::Build(rep),
       B("03 1b 0b '00000000001' 0b '00000004321' 02 'R1' 07 00 00 00 01 00 02 12 34")},
      {"switch way", sig::BuildRequest(sig::SwitchWayMsg{0x1C, kA, kR}),
       B("03 1c 0b '00000000001' 0b '00000004321'")},
      {"apply number", sig::Build(sig::ApplyNumberReq{"abc", kA}), B("03 20 'abc' z17 '00000000001' 00 z13")},
      {"modify password", sig::Build(sig::SnNumberReq{"99000000000011", kA}),
       B("03 2b '99000000000011' z6 '00000000001' 00")},
      {"search password", sig::BuildSearchPassword(kA), B("03 2d '00000000001' 00")},
      {"register", sig::Build(sig::RegisterReq{kA, "mail", "x@y"}),
       B("03 30 '00000000001' 00 'mail' z8 03 'x@y' 00")},
      {"authorize desktop ends 01 00", sig::Build(auth_desk), B("03 57 'R1' z10 01 00 '00000000001' 01 00")},
      {"authorize video ends 00 01", sig::Build(auth_video), B("03 57 'R1' z10 01 00 '00000000001' 00 01")},
      {"deauthorize", sig::Build(sig::NodeNumberReq{0x58, kN, kA, {1, 0}}),
       B("03 58 'R1' z10 01 00 '00000000001'")},
      {"raise hands", sig::Build(sig::RaiseHandsReq{kN, kA, {1, 0}, 5}),
       B("03 59 'R1' z10 01 00 '00000000001' 05")},
      {"room status", sig::Build(sig::RoomStatusReq{kN, {1, 0}, {0xAA, 0xBB}}),
       B("03 5a 'R1' z10 01 00 aa bb")},
      {"private message", sig::Build(sig::PrivateMsgReq{kR, kA, {1, 0}, "hi"}),
       B("03 5b '00000004321' 00 01 00 '00000000001' 00 02 'hi'")},
      {"host leaves", sig::Build(sig::NodeNumberReq{0x5E, kN, kA, {1, 0}}),
       B("03 5e 'R1' z10 01 00 '00000000001'")},
      {"rename", sig::Build(sig::RenameReq{{1, 0}, kN, kA, "Bo"}),
       B("03 64 01 00 'R1' z9 00 '00000000001' 00 'Bo' z14")},
      {"video size", sig::Build(vs), B("03 66 '00000000001' 00 'R1' z9 00 01 00 02 80 02 00 00 68 01 00 00")},
      {"kick off", sig::Build(sig::KickOffReq{kA, kN, {1, 0}}), B("03 68 '00000000001' 00 'R1' z9 00 01 00")},
      {"relogin is 28 bytes", sig::Build(sig::ReloginReq{kA, kR, {1, 0}}),
       B("03 98 '00000000001' 00 '00000004321' 00 01 00")},
      {"logon node",
       sig::Build(sig::LogonNodeReq{kN, kA, "1.2.3.4", "10.0.0.1", 1, 0x1F90, 0x0102, 7, {1, 0}}),
       B("42 00 'R1' z10 '00000000001' 00 01 '1.2.3.4' z9 1f 90 '10.0.0.1' z8 01 02 00 00 00 07 01 00")},
      {"leave node", sig::BuildLeaveNode(kN), B("45 'R1' z10")},
      {"way feedback", sig::Build(sig::WayFeedbackReq{0x50, {'R', '1'}, kA, 3, {1, 0}}),
       B("50 'R1' z10 '00000000001' 00 03 01 00")},
      {"route update end", sig::Build(sig::WayFeedbackReq{0x52, {'R', '1'}, kA, 0, {1, 0}}),
       B("52 0c 'R1' z10 '00000000001' 00 01 00")},
      {"nat keep-alive", sig::Build(sig::NumberMsg{0x04, kA}), B("03 04 0b '00000000001'")},
      {"apply number for a soft client", sig::Build(sig::ApplySoftReq{"99000000000011", kA, "p", "name"}),
       B("03 20 '99000000000011' z6 '00000000001' 00 'p' z11 04 'name'")},
      {"room type", sig::Build(sig::RoomTypeReq{{'R', '1'}, {1, 0}, 1, kA}),
       B("03 60 'R1' z10 01 00 01 '00000000001'")},
      {"switch way confirmed", sig::BuildRequest(sig::SwitchWayMsg{0x1D, kA, kR}),
       B("03 1d 0b '00000000001' 0b '00000004321'")},
      {"log-in result", sig::Build(res_ok), B("05 03 00 '127.0.0.1' z7 12 34 56 78")},
      {"switch way from the server", sig::BuildServer(sig::SwitchWayMsg{0x1C, kR, kA}),
       B("05 1c 0b '00000004321' 0b '00000000001'")},
      {"register result", sig::BuildResultByte(0x31, 1), B("05 31 01")},
      {"logon answer", sig::Build(sig::NodeAnswer{0x43, kA, kR, {2, 0}, 0, {1, 0}}),
       B("43 '00000000001' 00 '00000004321' 00 02 00 00 00 00 00 01 00")},
      {"room status", sig::BuildRoomBytes(0x5A, {1, 2}), B("5a 01 02")},
      {"host left", sig::BuildNumberCmd(0x5E, kA), B("5e '00000000001'")},
      {"private room", sig::BuildRoomBytes(0x63, {}), B("63")},
      {"resync members, none", sig::Build(sig::MembersOnline{0x62, {}}), B("62 00")},
      {"log-in complete", sig::Build(done),
       B("05 05 01 01 09 '127.0.0.1' 02 90 1f 13 '2024-01-01' 20 '10:00:00' 01 00")},
      {"call request failed", sig::Build(sig::CallRequestFail{2}), B("05 0c 01 02")},
      {"on calling", sig::Build(sig::OnCalling{"127.0.0.1", 0x1F90, {0x12, 0x34}}),
       B("05 0d 09 '127.0.0.1' 02 90 1f 02 12 34")},
      {"call arrived", sig::Build(sig::CallRequestArrived{"1.2.3.4", 1, kA, {0x12, 0x34}}),
       B("05 0e 07 '1.2.3.4' 02 01 00 0b '00000000001' 02 12 34")},
      {"answer", sig::BuildServer(sig::CallHandleMsg{3, kA, kR, {}}),
       B("05 13 0b '00000000001' 0b '00000004321'")},
      {"other lost", sig::BuildOtherLost(kA), B("05 17 0b '00000000001'")},
      {"route server", sig::Build(sig::RouteServerInfo{"1.2.3.4", 0x1F90}), B("05 1a 07 '1.2.3.4' 02 90 1f")},
      {"inform commun id", sig::Build(sig::InformCommunId{kA, kR, kN, 7, {1, 0}}),
       B("05 1b 0b '00000000001' 0b '00000004321' 02 'R1' 07 00 00 00 01 00")},
      {"apply result", sig::Build(sig::ApplyResult{"99", kA, 0}), B("05 21 '99' z18 '00000000001' 00 00")},
      {"version", sig::BuildVersion("2.0.1"), B("05 22 '2.0.1' z3")},
      {"modify result", sig::BuildResultByte(0x2C, 0), B("05 2c 00")},
      {"search result", sig::Build(sig::SearchPwdResult{{'1', '2', '3', '4'}, 0}), B("05 2e '1234' 00")},
      {"forced off", sig::BuildBare(0x2F), B("05 2f")},
      {"kick-off", sig::BuildBare(0x68), B("05 68")},
      {"relogin answer", sig::BuildResultByte(0x99, 1), B("05 99 01")},
      {"create answer", sig::Build(sig::NodeAnswer{0x41, kA, kR, {2, 0}, 7, {1, 0}}),
       B("41 '00000000001' 00 '00000004321' 00 02 00 00 00 00 07 01 00")},
      {"trans way", sig::BuildTransWay(3), B("51 03")},
      {"ready", sig::BuildReadyToSend(), B("53 0d")},
      {"member offline", sig::Build(sig::MemberOffline{kA, 1}), B("56 '00000000001' 01")},
      {"authorize", sig::Build(sig::AuthorizeCmd{kA, 1, 1}), B("57 '00000000001' 01 01")},
      {"deauthorize", sig::BuildNumberCmd(0x58, kA), B("58 '00000000001'")},
      {"private message", sig::BuildPrivateMsg("hi"), B("5b 00 02 'hi'")},
      {"result", sig::Build(sig::ResultCmd{1, {2, 0}, 0}), B("5c 01 02 00 00")},
      {"count", sig::BuildOnlineCount(3), B("5f 00 00 00 03")},
      {"net bad", sig::BuildRoomBytes(0x61, {}), B("61")},
      {"sync end", sig::BuildSyncEnd(kA), B("65 '00000000001' z9")},
      {"video size order", sig::Build(sig::VideoSizeCmd{kR, kA, 640, 360}),
       B("67 '00000004321' 00 '00000000001' 00 80 02 00 00 68 01 00 00")},
  };
  // The checks are EXPECT, so one wrong row doesn't hide the rows after it, and the name printed
  // with a failure tells which message it was.
  for (const auto& r : rows)
    EXPECT_EQ(Hex(r.built), Hex(r.expected)) << r.name;
}

// Covers messages too long to write out as hex by checking chosen offsets. Numbers in neighbouring
// fields may use opposite byte orders, so each slice also fixes the order of its field.
TEST(SigCodec, LongLayoutsHaveTheirFieldsAtTheRightOffsets) {
  sig::CreateNodeReq c;
  c.own = kA;
  c.public_ip = "1.2.3.4";
  c.public_port = 0x1F90;
  c.create_cnt = 1;
  c.is_auto_connect = 1;
  c.max_w = 1024;
  c.max_h = 768;
  c.room_type = 1;
  c.url_cnt = 1;
  c.urls[0] = "rtmp://x";
  Bytes b = sig::Build(c);
  // The size is 2123 with one URL here and also with all slots filled in EveryMessage, before test
  // servers are added. The URL area from offset 74 up to 2122 is thus written in full however many
  // URLs are used.
  ASSERT_EQ(b.size(), 2123u);
  EXPECT_EQ(Hex(Bytes(b.begin(), b.begin() + 2)), "40 00 ");
  EXPECT_EQ(b[31], 0x1F);
  EXPECT_EQ(b[32], 0x90);
  EXPECT_EQ(Hex(Bytes(b.begin() + 51, b.begin() + 55)), "00 00 00 01 ");
  EXPECT_EQ(b[57], 1);
  // Two four-byte numbers, high byte first: 1024 is 00 00 04 00 at offset 60 and 768 is 00 00 03
  // 00 at offset 64.
  EXPECT_EQ(Hex(Bytes(b.begin() + 60, b.begin() + 68)), "00 00 04 00 00 00 03 00 ");
  EXPECT_EQ(b[69], 1);
  // The URL count goes low byte first, unlike the sizes just before it, so a count of 1 has its 01
  // at offset 70.
  EXPECT_EQ(Hex(Bytes(b.begin() + 70, b.begin() + 74)), "01 00 00 00 ");
  EXPECT_EQ(std::string(b.begin() + 74, b.begin() + 82), "rtmp://x");
  // This byte counts the test servers. With none it is the last byte of the message; each server
  // adds 16 more after it.
  EXPECT_EQ(b[2122], 0);
  sig::CreateNodeReq back;
  ASSERT_TRUE(sig::Parse(b.data(), b.size(), &back));
  EXPECT_EQ(back.urls[0], "rtmp://x");
  EXPECT_EQ(back.max_h, 768u);

  sig::RouteTable t;
  t.node_bytes = {'R', '1'};
  t.my_node = {2, 0};
  t.send_type1 = 1;
  t.ip1 = "127.0.0.1";
  t.port1 = 0x1F90;
  t.send_type2 = 2;
  t.ip2 = "127.0.0.1";
  t.port2 = 0x1F91;
  Bytes rt = sig::Build(t);
  // The offsets below add up from the front: one command byte, 12 for the node bytes and 2 for
  // my_node reach 15. The first route then has a 4-byte send type, 2 bytes of node id, a 16-byte
  // address and a 2-byte port, ending at 39. The second repeats that shape, which puts its port at
  // 39 + 4 + 2 + 16 = 61.
  ASSERT_EQ(rt.size(), 117u);
  EXPECT_EQ(rt[0], 0x44);
  EXPECT_EQ(rt[13], 2);
  // The send type is low byte first, while the port of the same route, checked two lines further
  // on, is high byte first.
  EXPECT_EQ(Hex(Bytes(rt.begin() + 15, rt.begin() + 19)), "01 00 00 00 ");
  EXPECT_EQ(std::string(rt.begin() + 21, rt.begin() + 30), "127.0.0.1");
  EXPECT_EQ(Hex(Bytes(rt.begin() + 37, rt.begin() + 39)), "1f 90 ");
  EXPECT_EQ(Hex(Bytes(rt.begin() + 61, rt.begin() + 63)), "1f 91 ");

  sig::MembersOnline m;
  sig::MemberEntry e;
  e.number = kA;
  e.text = {'A', 'n', 'n'};
  e.node_id = 0x0102;
  e.device_type = 5;
  e.role = 1;
  e.head = "{\"header\":\"\"}";
  // The same entry twice makes a wrong entry size visible, because the second copy is only read
  // back correctly if it starts exactly 2433 bytes after the first.
  m.members = {e, e};
  Bytes mb = sig::Build(m);
  // An entry is 33 bytes of fields followed by a head area of 2400 bytes, whatever the head's real
  // length: 33 + 2400 = 2433. Two bytes, the command and the count, come before the first entry.
  ASSERT_EQ(mb.size(), 2 + 2 * 2433u);
  EXPECT_EQ(mb[1], 2);
  EXPECT_EQ(mb[2 + 27], 0x01);  // node id, big-endian
  EXPECT_EQ(mb[2 + 28], 0x02);
  EXPECT_EQ(mb[2 + 29], 5);
  EXPECT_EQ(mb[2 + 30], 1);
  // The head length is a two-byte number at entry offsets 31 and 32, high byte first. The head
  // here has 13 characters, so the low byte alone holds the length.
  EXPECT_EQ(mb[2 + 32], e.head.size());
  sig::MembersOnline mback;
  ASSERT_TRUE(sig::Parse(mb.data(), mb.size(), &mback));
  ASSERT_EQ(mback.members.size(), 2u);
  // Index 1 is checked on purpose: reading it needs both the entry size and the head length of the
  // first entry to be handled correctly.
  EXPECT_EQ(mback.members[1].head, e.head);
  EXPECT_EQ(mback.members[1].node_id, 0x0102);

  sig::HandEntry h;
  h.number = kA;
  h.status = 5;
  h.money = 0x01020304;
  Bytes hb = sig::Build(sig::RaiseHandsCmd{{h}});
  // One entry takes 46 bytes after the command and count: 11 for the number, 16 for the text, 2
  // for the id pair, 1 for the status, two 4-byte amounts and 8 closing bytes.
  ASSERT_EQ(hb.size(), 48u);
  EXPECT_EQ(hb[2 + 29], 5);
  // The money field begins at entry offset 30, so at 32 in the message. Its four different bytes
  // prove the high-byte-first order.
  EXPECT_EQ(Hex(Bytes(hb.begin() + 32, hb.begin() + 36)), "01 02 03 04 ");
}

TEST(SigCodec, ParsersReadBackWhatBuildersWrote) {
  // The name is not ASCII, so its length on the wire has to count bytes and not characters for it
  // to come back whole.
  sig::LoginReq l{"99000000000011", kA, "名字", "{\"h\":1}"};
  Bytes b = sig::Build(l);
  sig::LoginReq lb;
  ASSERT_TRUE(sig::Parse(b.data(), b.size(), &lb));
  EXPECT_EQ(lb.sn, l.sn);
  EXPECT_EQ(lb.name, l.name);
  EXPECT_EQ(lb.head, l.head);

  sig::LoginComplete c{1, "10.1.2.3", 4000, "t", 1, {{"1.1.1.1", 5}, {"2.2.2.2", 6}}};
  b = sig::Build(c);
  sig::LoginComplete cb;
  ASSERT_TRUE(sig::Parse(b.data(), b.size(), &cb));
  ASSERT_EQ(cb.servers.size(), 2u);
  EXPECT_EQ(cb.servers[1].ip, "2.2.2.2");
  // 4000 is 0x0FA0, so a parser using the wrong byte order would give 0xA00F, which is 40975. A
  // port with two equal bytes would not tell the orders apart.
  EXPECT_EQ(cb.public_port, 4000);

  sig::LoginResult r{1, "127.0.0.1", 1, 2, "00000000009"};
  b = sig::Build(r);
  // Result 1 carries a new number: the 23 bytes every log-in result has, plus a 12-byte number
  // field, make 35.
  ASSERT_EQ(b.size(), 35u);
  sig::LoginResult rb;
  ASSERT_TRUE(sig::Parse(b.data(), b.size(), &rb));
  EXPECT_EQ(rb.new_number, "00000000009");

  sig::CommunIdReport rep{kA, kR, kN, 7, {1, 0}, {3, 4}};
  b = sig::Build(rep);
  sig::CommunIdReport rb2;
  ASSERT_TRUE(sig::Parse(b.data(), b.size(), &rb2));
  EXPECT_EQ(rb2.tag[1], 4);
  // The message ends 02 03 04, so the third byte from the end is the length of the tag. Removing
  // it takes the message from 38 to 37 bytes and leaves the tag itself whole.
  b.erase(b.end() - 3);  // the call tag without its length byte is accepted too
  ASSERT_TRUE(sig::Parse(b.data(), b.size(), &rb2));
  EXPECT_EQ(rb2.tag[0], 3);

  sig::VideoSizeCmd v{kR, kA, 640, 360};
  b = sig::Build(v);
  sig::VideoSizeCmd vb;
  ASSERT_TRUE(sig::Parse(b.data(), b.size(), &vb));
  EXPECT_EQ(vb.width, 640u);
  EXPECT_EQ(vb.number, kA);
}

// One row per message: the sample sets every field to a value other than its default, so a
// field that a parser drops or misplaces changes the bytes built again from what it read.
struct Trip {
  std::string name;
  Bytes built;
  // Written by hand in each row and not taken from the builder, so it is a second statement of the
  // layout. The test compares it with the built size and with the room dispatcher's table.
  size_t length;
  std::function<bool(const Bytes&, Bytes*)> reparse;  // parse, then build from what was read
  // Only needed where a parser accepts an early end. For a value other than 0, that prefix must be
  // taken and every shorter one refused.
  size_t shortest = 0;        // the shortest prefix a parser takes; 0: only the whole message
  bool longer_taken = false;  // a parser also takes the message with a byte more
};

// Makes one table row for any message type. The message struct, builder and parser are hidden
// behind the std::function, so rows of unrelated types fit in one vector. M is deduced from the
// sample, which is why a plain string, a uint8_t or an int can stand where a message has no struct
// of its own.
template <class M, class BuildFn, class ParseFn>
Trip T(std::string name, const M& m, size_t length, BuildFn build, ParseFn parse) {
  return Trip{std::move(name), build(m), length, [build, parse](const Bytes& b, Bytes* again) {
                // A fresh, zero-initialised object each time: a field the parser skips stays at
                // its default and so changes the rebuilt bytes, instead of keeping a value from an
                // earlier parse.
                M back{};
                // On a refusal the output is left untouched, so the caller may look at it only
                // after a true result.
                if (!parse(b.data(), b.size(), &back)) return false;
                *again = build(back);
                return true;
              }};
}

// Takes the row by value and hands it back, so it can be wrapped around T inside the table and
// combined with LongerTaken, as the room status row does.
Trip Shortest(Trip t, size_t shortest) {
  t.shortest = shortest;
  return t;
}

Trip LongerTaken(Trip t) {
  t.longer_taken = true;
  return t;
}

// Supplies the rows for the round-trip test. A new message needs a row here with values that
// differ from the defaults and a length worked out by hand. The log-in, for example, is 2 + (1 +
// 19) + (1 + 11) + (1 + 3) + (2 + 7) = 47 bytes.
std::vector<Trip> EveryMessage() {
  // Build and Parse are overload sets, which can't be passed as template arguments by name. These
  // generic lambdas delay the choice until the message type is known. Rows with their own lambdas
  // do so to pick a differently named function or to pass extra arguments. BuildRequest and
  // BuildServer, for instance, serve the same struct in two directions, and "on calling" passes 6
  // as the first byte, which the struct has no field for.
  const auto build = [](const auto& m) { return sig::Build(m); };
  const auto parse = [](const uint8_t* p, size_t n, auto* m) { return sig::Parse(p, n, m); };
  const sig::Raw2 rtr{1, 2}, tag{0x12, 0x34};

  sig::CreateNodeReq create;
  create.own = kA;
  create.public_ip = "1.2.3.4";
  create.local_ip = "10.0.0.1";
  create.nat_type = 2;
  create.public_port = 0x1F90;
  create.local_port = 0x0102;
  create.create_cnt = 7;
  create.is_auto_connect = create.is_live = create.is_record = 1;
  create.max_w = 1920;
  create.max_h = 1080;
  create.lock_whiteboard = 1;
  create.room_type = 3;
  // All eight URL slots are filled and counted, the largest count in these tests; a count of 9 is
  // refused in the malformed table.
  create.url_cnt = 8;
  // Each slot gets its own text, so a parser that reads a slot from the wrong place or repeats one
  // changes the rebuilt bytes.
  for (size_t i = 0; i < create.urls.size(); ++i)
    create.urls[i] = "rtmp://push/" + std::to_string(i);
  // Two servers add 2 * 16 bytes, which is where the row's length of 2123 + 2 * 16 comes from.
  create.test_servers = {"127.0.0.2", "127.0.0.3"};

  sig::RouteTable table;
  table.node_bytes = {'R', '1'};
  table.my_node = {2, 0};
  // The two routes and the peer data get different ids, addresses and ports, so mixing up any two
  // of these groups shows in the rebuilt table.
  table.send_type1 = 1;
  table.node1 = {3, 0};
  table.ip1 = "127.0.0.1";
  table.port1 = 0x1F90;
  table.send_type2 = 2;
  table.node2 = {4, 0};
  table.ip2 = "127.0.0.2";
  table.port2 = 0x1F91;
  table.peer_public_ip = "1.2.3.4";
  table.peer_public_port = 0x2000;
  table.peer_local_ip = "10.0.0.9";
  table.peer_local_port = 0x2001;

  sig::MemberEntry member{kA, {'A', 'n', 'n'}, 0x0102, 5, 1, "{\"header\":\"x\"}"};
  // The head here has the greatest allowed length, the boundary just below the 2401 that both the
  // builder and the parser refuse. Being the second entry, it also ends exactly at the end of the
  // message.
  sig::MemberEntry guest{kR, {'B', 'o'}, 0x0103, 1, 0, std::string(sig::kHeadMax, 'h')};
  sig::HandEntry hand{kA, {'A', 'n', 'n'}, {1, 2}, 5, 0x01020304, 0x05060708, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The last field is given only two of its bytes; the rest are zero, and the round trip has to
  // keep them.
  sig::HandEntry all{"00000000000", {'*'}, {3, 4}, 4, 9, 10, {8, 7}};

  return {
      T("log-in", sig::LoginReq{"9900000000001123456", kA, "Ann", "{\"h\":1}"}, 47, build, parse),
      T("call", sig::CallReq{kA, kR, 2, 1}, 28, build, parse),
      T(
          "hang-up request", sig::CallHandleMsg{4, kA, kR, tag}, 29,
          [](const sig::CallHandleMsg& m) { return sig::BuildRequest(m); },
          [](const uint8_t* p, size_t n, sig::CallHandleMsg* m) { return sig::ParseRequest(p, n, m); }),
      T("inform 2", sig::NumberMsg{0x19, kA}, 14, build, parse),
      // The call tag without its length byte is taken too.
      Shortest(T("room id report", sig::CommunIdReport{kA, kR, kN, 7, rtr, tag}, 38, build, parse), 37),
      T(
          "switch way confirmed", sig::SwitchWayMsg{0x1D, kA, kR}, 26,
          [](const sig::SwitchWayMsg& m) { return sig::BuildRequest(m); },
          [](const uint8_t* p, size_t n, sig::SwitchWayMsg* m) { return sig::ParseRequest(p, n, m); }),
      T("apply number", sig::ApplyNumberReq{"abc", kA}, 47, build, parse),
      T("apply number for a soft client", sig::ApplySoftReq{"99000000000011", kA, "p", "name"}, 51, build,
        parse),
      T("modify password", sig::SnNumberReq{"99000000000011", kA}, 34, build, parse),
      T("search password", kA, 14, sig::BuildSearchPassword, sig::ParseSearchPassword),
      T("register", sig::RegisterReq{kA, "mail", "x@y"}, 31, build, parse),
      T("swap positions", sig::SwapPositionsReq{kN, kA, rtr, 3, 4}, 29, build, parse),
      T("authorize", sig::AuthorizeReq{kN, kA, rtr, 1, 1}, 29, build, parse),
      T("host leaves", sig::NodeNumberReq{0x5E, kN, kA, rtr}, 27, build, parse),
      T("raise hands", sig::RaiseHandsReq{kN, kA, rtr, 5}, 28, build, parse),
      // Everything after the RtrSrvID is the status.
      LongerTaken(
          Shortest(T("room status", sig::RoomStatusReq{kN, rtr, {0xAA, 0xBB}}, 18, build, parse), 16)),
      T("private message", sig::PrivateMsgReq{kR, kA, rtr, "hi"}, 31, build, parse),
      T("room type", sig::RoomTypeReq{{'R', '1'}, rtr, 1, kA}, 28, build, parse),
      T("rename", sig::RenameReq{rtr, kN, kA, "Bo"}, 44, build, parse),
      T("video size", sig::VideoSizeReq{kA, kN, rtr, 2, 640, 360}, 37, build, parse),
      T("kick off", sig::KickOffReq{kA, kN, rtr}, 28, build, parse),
      T("relogin", sig::ReloginReq{kA, kR, rtr}, 28, build, parse),

      T("create node with two test servers", create, 2123 + 2 * 16, build, parse),
      T("logon node", sig::LogonNodeReq{kN, kA, "1.2.3.4", "10.0.0.1", 1, 0x1F90, 0x0102, 7, rtr}, 69, build,
        parse),
      T("leave node", kN, 13, sig::BuildLeaveNode, sig::ParseLeaveNode),
      T("way feedback", sig::WayFeedbackReq{0x50, {'R', '1'}, kA, 3, rtr}, 28, build, parse),
      T("route update end", sig::WayFeedbackReq{0x52, {'R', '1'}, kA, 0, rtr}, 28, build, parse),

      T(
          "log-in result", sig::LoginResult{0, "127.0.0.1", 0x1234, 0x5678, ""}, 23,
          [](const sig::LoginResult& m) { return sig::Build(m); }, parse),
      T(
          "log-in result with a new number", sig::LoginResult{1, "127.0.0.1", 1, 2, "00000000009"}, 35,
          [](const sig::LoginResult& m) { return sig::Build(m); }, parse),
      // A refused log-in is read up to the ports; what follows is not looked at.
      LongerTaken(T(
          "refused log-in", sig::LoginResult{2, "127.0.0.1", 1, 2, ""}, 23,
          [](const sig::LoginResult& m) { return sig::Build(m, 9); }, parse)),
      T(
          "log-in complete",
          sig::LoginComplete{3, "10.1.2.3", 4000, "2024-01-01 10:00:00", 0, {{"1.1.1.1", 5}, {"2.2.2.2", 6}}},
          60, [](const sig::LoginComplete& m) { return sig::Build(m); }, parse),
      T(
          "call request failed", sig::CallRequestFail{2}, 4,
          [](const sig::CallRequestFail& m) { return sig::Build(m); }, parse),
      T(
          "on calling", sig::OnCalling{"127.0.0.1", 0x1F90, tag}, 18,
          [](const sig::OnCalling& m) { return sig::Build(m, 6); }, parse),
      T(
          "call arrived", sig::CallRequestArrived{"1.2.3.4", 1, kA, tag}, 28,
          [](const sig::CallRequestArrived& m) { return sig::Build(m); }, parse),
      T(
          "answer", sig::CallHandleMsg{3, kA, kR, {}}, 26,
          [](const sig::CallHandleMsg& m) { return sig::BuildServer(m); },
          [](const uint8_t* p, size_t n, sig::CallHandleMsg* m) { return sig::ParseServer(p, n, m); }),
      T(
          "other lost", kA, 14, [](const std::string& m) { return sig::BuildOtherLost(m); },
          sig::ParseOtherLost),
      T(
          "route server", sig::RouteServerInfo{"1.2.3.4", 0x1F90}, 13,
          [](const sig::RouteServerInfo& m) { return sig::Build(m); }, parse),
      T(
          "inform commun id", sig::InformCommunId{kA, kR, kN, 7, rtr}, 35,
          [](const sig::InformCommunId& m) { return sig::Build(m); }, parse),
      T(
          "switch way from the server", sig::SwitchWayMsg{0x1D, kR, kA}, 26,
          [](const sig::SwitchWayMsg& m) { return sig::BuildServer(m); },
          [](const uint8_t* p, size_t n, sig::SwitchWayMsg* m) { return sig::ParseServer(p, n, m); }),
      T(
          "apply result", sig::ApplyResult{"99", kA, 1}, 35,
          [](const sig::ApplyResult& m) { return sig::Build(m); }, parse),
      T(
          "version", std::string("2.0.1"), 10, [](const std::string& v) { return sig::BuildVersion(v); },
          sig::ParseVersion),
      T(
          "relogin answer", uint8_t{1}, 3, [](uint8_t r) { return sig::BuildResultByte(0x99, r); },
          [](const uint8_t* p, size_t n, uint8_t* r) { return sig::ParseResultByte(p, n, 0x99, r); }),
      T(
          "search result", sig::SearchPwdResult{{'1', '2', '3', '4'}, 1}, 7,
          [](const sig::SearchPwdResult& m) { return sig::Build(m); }, parse),
      T(
          "forced off", 0, 2, [](int) { return sig::BuildBare(0x2F); },
          [](const uint8_t* p, size_t n, int*) { return sig::ParseBare(p, n, 0x2F); }),

      T("create answer", sig::NodeAnswer{0x41, kA, kR, {2, 0}, 7, rtr}, 33, build, parse),
      T("logon answer", sig::NodeAnswer{0x43, kA, kR, {2, 0}, 7, rtr}, 33, build, parse),
      T("route table", table, 117, build, parse),
      T("trans way", uint8_t{3}, 2, sig::BuildTransWay, sig::ParseTransWay),
      T("ready to send", uint8_t{13}, 2, sig::BuildReadyToSend, sig::ParseReadyToSend),
      T("members online", sig::MembersOnline{0x55, {member, guest}}, 2 + 2 * 2433, build, parse),
      T("resync members, none", sig::MembersOnline{0x62, {}}, 2, build, parse),
      T("member offline", sig::MemberOffline{kA, 1}, 13, build, parse),
      T("member authorize", sig::AuthorizeCmd{kA, 1, 1}, 14, build, parse),
      T(
          "member deauthorize", kA, 12, [](const std::string& m) { return sig::BuildNumberCmd(0x58, m); },
          [](const uint8_t* p, size_t n, std::string* m) { return sig::ParseNumberCmd(p, n, 0x58, m); }),
      T(
          "host left", kA, 12, [](const std::string& m) { return sig::BuildNumberCmd(0x5E, m); },
          [](const uint8_t* p, size_t n, std::string* m) { return sig::ParseNumberCmd(p, n, 0x5E, m); }),
      T("raise hands", sig::RaiseHandsCmd{{hand, all}}, 2 + 2 * 46, build, parse),
      // Bytes after the text are ignored.
      LongerTaken(T("private message to the client", std::string("hi"), 5, sig::BuildPrivateMsg,
                    sig::ParsePrivateMsg)),
      T("request result", sig::ResultCmd{1, {2, 3}, 4}, 5, build, parse),
      T("online count", uint32_t{0x01020304}, 5, sig::BuildOnlineCount, sig::ParseOnlineCount),
      T("sync end", kA, 21, sig::BuildSyncEnd, sig::ParseSyncEnd),
      T("video size order", sig::VideoSizeCmd{kR, kA, 640, 360}, 33, build, parse),
  };
}

// Runs four checks on each row: the full message survives parse and rebuild, the shortest accepted
// form is taken, every shorter prefix is refused, and one extra byte is taken or refused as the
// row says.
TEST(SigCodec, EveryMessageReadsBackWhatWasBuiltAndRefusesItCutShort) {
  for (const Trip& t : EveryMessage()) {
    SCOPED_TRACE(t.name);
    // ASSERT and not EXPECT, since the code below relies on this size: it slices the message and
    // reads its first byte, which an empty result from a refusing builder would not have. A
    // failure here ends the whole test, so later rows are not run.
    ASSERT_EQ(t.built.size(), t.length);
    Bytes again;
    ASSERT_TRUE(t.reparse(t.built, &again));
    EXPECT_EQ(Hex(again), Hex(t.built));

    // A value of 0 means no shorter form exists. The room id report sets 37 of its 38 bytes, so
    // lengths 0 to 36 must be refused; for room status, 18 bytes long, 16 is the limit.
    const size_t shortest = t.shortest ? t.shortest : t.built.size();
    EXPECT_TRUE(t.reparse(Bytes(t.built.begin(), t.built.begin() + shortest), &again)) << "the shortest form";
    for (size_t k = 0; k < shortest; ++k) {
      // Each prefix becomes a buffer of its own, so a parser reading past k doesn't find the real
      // next bytes of the message there. The loop begins with k = 0, so every parser also has to
      // cope with empty input.
      Bytes cut(t.built.begin(), t.built.begin() + k);
      // Reports only failures, because the loop is long: the members row alone tries 4868
      // prefixes.
      if (t.reparse(cut, &again)) ADD_FAILURE() << "a copy cut to " << k << " bytes was taken";
    }
    Bytes longer = t.built;
    longer.push_back(0);
    EXPECT_EQ(t.reparse(longer, &again), t.longer_taken) << "with a byte more";

    // The room dispatcher's length check agrees with the layout.
    const uint8_t first = t.built[0];
    // A fixed length of 0 marks a command whose size varies, such as 0x5A, and skips the
    // comparison. The range also leaves out messages that begin with 03, 05 or another low byte.
    // Testing for a positive value first means the cast below can't turn a negative one into a
    // huge size.
    if (first >= 0x41 && first <= 0x67 && sig::RoomCmdFixedLen(first) > 0) {
      EXPECT_EQ(static_cast<size_t>(sig::RoomCmdFixedLen(first)), t.length);
    }
  }
}

// Adds byte-exact rows for forms the first table doesn't have: a test server after the create
// message, a new number in the log-in result, another first byte than 05, and two entries in one
// raise-hands message.
TEST(SigCodec, LayoutsNotPinnedElsewhereAreBuiltByteForByte) {
  sig::CreateNodeReq create;
  create.own = kA;
  create.test_servers = {"127.0.0.2"};
  Bytes c = sig::Build(create);
  ASSERT_EQ(c.size(), 2123u + 16);
  // The tail is 17 bytes: the server count and one 16-byte field, holding 9 characters of address
  // and 7 zeros.
  EXPECT_EQ(Hex(Bytes(c.begin() + 2122, c.end())), Hex(B("01 '127.0.0.2' z7")));

  std::vector<Row> rows = {
      {"swap positions", sig::Build(sig::SwapPositionsReq{kN, kA, {1, 0}, 3, 4}),
       B("03 65 'R1' z10 01 00 '00000000001' 03 04")},
      {"log-in result with a new number", sig::Build(sig::LoginResult{1, "127.0.0.1", 1, 2, kR}),
       B("05 03 01 '127.0.0.1' z7 00 01 00 02 '00000004321' 00")},
      {"server message of kind 9", sig::BuildResultByte(0x99, 0, 9), B("09 99 00")},
      {"hang-up from the server", sig::BuildServer(sig::CallHandleMsg{4, kA, kR, {}}),
       B("05 14 0b '00000000001' 0b '00000004321'")},
      {"deauthorize", sig::BuildNumberCmd(0x58, kA), B("58 '00000000001'")},
      {"raise hands, two entries",
       sig::Build(sig::RaiseHandsCmd{{sig::HandEntry{kA, {'A'}, {1, 2}, 5, 0x0A0B0C0D, 0x01020304, {9}},
                                      sig::HandEntry{kR, {}, {}, 4, 0, 0, {}}}}),
       B("59 02 '00000000001' 'A' z15 01 02 05 0a 0b 0c 0d 01 02 03 04 09 z7 "
         "'00000004321' z16 00 00 04 z8 z8")},
  };
  for (const auto& r : rows)
    EXPECT_EQ(Hex(r.built), Hex(r.expected)) << r.name;
}

// Some fields are always built with a closing NUL but taken from a peer when the text fills
// them; the rest must close within their width. Each row: the message with the field filled.
TEST(SigCodec, FieldsFilledToTheEndAreTakenOnlyWhereAPeerMaySendThem) {
  // Exactly as long as the 12-byte fields it is put into, so no byte is left for a closing NUL.
  const std::string twelve = "123456789012";
  struct Case {
    const char* name;
    Bytes filled;
    std::function<bool(const Bytes&)> parse;
    // Says whether the parser should accept the filled field. The false rows have the correct
    // total length, 33 bytes for the node answer and 28 for the relogin, so it is the missing NUL
    // that gets them refused and not their size.
    bool taken;
  };
  // Adapts a pointer-and-size parser to one that takes Bytes, so that parsers for different
  // structs share the type of the parse field.
  auto by = [](auto parse_fn) { return [parse_fn](const Bytes& b) { return parse_fn(b.data(), b.size()); }; };
  std::vector<Case> cases = {
      {"video size order's room id", B("67 '123456789012' '00000000001' 00 z8"),
       by([](const uint8_t* p, size_t n) {
         // The text is compared as well as the result, because a parser that accepted the message
         // but cut the field to 11 characters would otherwise pass.
         sig::VideoSizeCmd m;
         return sig::Parse(p, n, &m) && m.room_id == "123456789012";
       }),
       true},
      {"leave node's node id", B("45 '123456789012'"), by([](const uint8_t* p, size_t n) {
         std::string id;
         return sig::ParseLeaveNode(p, n, &id) && id == "123456789012";
       }),
       true},
      {"apply result's serial number", B("05 21 '12345678901234567890' '00000000001' 00 01"),
       by([](const uint8_t* p, size_t n) {
         // The whole message is 2 + 20 + 12 + 1 = 35 bytes, and all 20 bytes of the serial number
         // field have to come back.
         sig::ApplyResult m;
         return sig::Parse(p, n, &m) && m.sn.size() == 20;
       }),
       true},
      {"register's second field", B("03 30 '00000000001' 00 '123456789012' 01 'x' 00"),
       by([](const uint8_t* p, size_t n) {
         sig::RegisterReq m;
         return sig::Parse(p, n, &m) && m.text12 == "123456789012";
       }),
       true},
      {"node answer's number", B("41 '123456789012' 'R1' z10 02 00 00 00 00 07 01 00"),
       by([](const uint8_t* p, size_t n) {
         sig::NodeAnswer m;
         return sig::Parse(p, n, &m);
       }),
       false},
      {"relogin's own number", B("03 98 '123456789012' '00000004321' 00 01 00"),
       by([](const uint8_t* p, size_t n) {
         sig::ReloginReq m;
         return sig::Parse(p, n, &m);
       }),
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.parse(c.filled), c.taken) << c.name;

  // Built, each of the lenient fields still leaves room for its NUL.
  EXPECT_TRUE(sig::Build(sig::VideoSizeCmd{twelve, kA, 640, 360}).empty());
  // The builders are stricter than the parsers here: 12 characters are read from a peer but never
  // sent, so the longest node id that can be built has 11.
  EXPECT_TRUE(sig::BuildLeaveNode(twelve).empty());
  EXPECT_TRUE(sig::Build(sig::ApplyResult{"12345678901234567890", kA, 0}).empty());
  EXPECT_TRUE(sig::Build(sig::RegisterReq{kA, twelve, "x"}).empty());
}

TEST(SigCodec, FramesAreInvertedWithALittleEndianLength) {
  Bytes f = sig::EncodeFrame(reinterpret_cast<const uint8_t*>(sig::kAlive), 5);
  // The two length bytes are sent as they are, low byte first, and only the payload is inverted:
  // 0x61 becomes 0x9e, as the two add up to 0xff.
  EXPECT_EQ(Hex(f), "05 00 9e 93 96 89 9a ");
  // There is no frame for an empty payload, which matches the reader: it treats a length of 0 as a
  // broken stream.
  EXPECT_TRUE(sig::EncodeFrame(nullptr, 0).empty());
  // The length field has two bytes, so 65535 is the most it can state. A payload of 70000 bytes
  // must be refused, not sent with a truncated length.
  Bytes big(70000, 1);
  EXPECT_TRUE(sig::EncodeFrame(big).empty());

  // Frames arrive split anywhere: asked after every byte, the reader gives each frame exactly when
  // its last byte came, never earlier.
  sig::FrameReader r;
  Bytes two = f;
  Bytes second = sig::EncodeFrame(B("05 99 01"));
  two.insert(two.end(), second.begin(), second.end());
  Bytes got;
  std::vector<size_t> ends;
  std::vector<Bytes> frames;
  for (size_t i = 0; i < two.size(); ++i) {
    // Feeding single bytes also splits the two-byte length itself, so the reader has to keep a
    // partial header as well as a partial payload between calls.
    r.Feed(&two[i], 1);
    // One Feed may complete more than one frame in ordinary use, so callers drain Next until it
    // returns false, as done here.
    while (r.Next(&got)) {
      ends.push_back(i + 1);
      frames.push_back(got);
    }
  }
  // The frames are 2 + 5 and 2 + 3 bytes long, so they must appear after bytes 7 and 12.
  EXPECT_EQ(ends, (std::vector<size_t>{f.size(), two.size()}));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(sig::IsAlive(frames[0].data(), frames[0].size()));
  // Next hands out the payload with the inversion undone and the length removed, ready for the
  // parsers.
  EXPECT_EQ(Hex(frames[1]), "05 99 01 ");
  // A false result alone doesn't tell a reader waiting for more bytes from a broken one; broken()
  // makes that distinction.
  EXPECT_FALSE(r.Next(&got));
  // A frame of length 0 breaks the stream.
  uint8_t zero[2] = {0, 0};
  // Both earlier frames have been taken out by now, so these two zeros are read as the length of a
  // new frame and not as payload.
  r.Feed(zero, 2);
  EXPECT_FALSE(r.Next(&got));
  EXPECT_TRUE(r.broken());
}

// Most rows are one step away from a valid message: a byte missing or added, a length or count
// pointing past the end, or text too long for its field. A row should stay correct in its other
// parts, or it may be refused for a different reason than its name gives.
TEST(SigCodec, MalformedMessagesAreRefused) {
  using P = std::function<bool(const Bytes&)>;
  auto p = [](auto parse) -> P { return [parse](const Bytes& b) { return parse(b.data(), b.size()); }; };
  Bytes ok_login = sig::Build(sig::LoginReq{"99", kA, "a", "h"});
  // One byte over the limit of 128. The first two bytes are set to those of a log-in result, so
  // the message isn't refused simply for being of another type.
  Bytes long_result(129, 0);
  long_result[0] = 5;
  long_result[1] = 3;
  Bytes members = sig::Build(sig::MembersOnline{0x55, {sig::MemberEntry{kA, {}, 1, 0, 0, ""}}});
  Bytes members_bad_head = members;
  // The head length sits at entry offsets 31 and 32, high byte first, and 0x0961 is 2401, one more
  // than allowed. The message size stays right, so the length field is the only thing wrong.
  members_bad_head[2 + 31] = 0x09;  // head length 2401
  members_bad_head[2 + 32] = 0x61;
  Bytes members_neg = members;
  // Read as a signed byte 0x81 is -127, and read as unsigned it is 129. Neither fits a message
  // holding a single entry.
  members_neg[1] = 0x81;  // a negative count
  // One entry of default values, 48 bytes in all. The row below raises the count to 3, which would
  // need 2 + 3 * 46 = 140 bytes.
  Bytes hands = sig::Build(sig::RaiseHandsCmd{{sig::HandEntry{}}});
  struct Bad {
    const char* name;
    Bytes msg;
    P parse;
  };
  std::vector<Bad> bad = {
      {"empty", {}, p([](const uint8_t* d, size_t n) {
         sig::LoginReq m;
         return sig::Parse(d, n, &m);
       })},
      {"log-in cut short", Bytes(ok_login.begin(), ok_login.end() - 1), p([](const uint8_t* d, size_t n) {
         sig::LoginReq m;
         return sig::Parse(d, n, &m);
       })},
      {"log-in with a byte too many",
       [&] {
         Bytes b = ok_login;
         b.push_back(0);
         return b;
       }(),
       p([](const uint8_t* d, size_t n) {
         sig::LoginReq m;
         return sig::Parse(d, n, &m);
       })},
      {"log-in head length beyond the payload", B("03 01 02 '99' 0b '00000000001' 01 'a' 00 10 'x'"),
       p([](const uint8_t* d, size_t n) {
         // The two head length bytes, 00 10, announce 16 bytes where only one is left.
         sig::LoginReq m;
         return sig::Parse(d, n, &m);
       })},
      {"call with a 13-digit number", B("03 0a 0d '0000000000001' 01 'x' 00 01"),
       p([](const uint8_t* d, size_t n) {
         // The length bytes in this message agree with what follows them, so the parser has to
         // refuse it for the size of the number itself.
         sig::CallReq m;
         return sig::Parse(d, n, &m);
       })},
      {"log-in result without NUL in the IP field", B("05 03 00 '1234567890123456' 00 00 00 00"),
       p([](const uint8_t* d, size_t n) {
         // The message has the normal 23 bytes, but all 16 of its address field are text. The
         // longest address that still leaves room for the NUL has 15 characters.
         sig::LoginResult m;
         return sig::Parse(d, n, &m);
       })},
      {"server message over 128 bytes", long_result, p([](const uint8_t* d, size_t n) {
         sig::LoginResult m;
         return sig::Parse(d, n, &m);
       })},
      {"log-in complete with a 16-byte public IP",
       B("05 05 01 01 10 '1234567890123456' 02 00 00 01 't' 01 00"), p([](const uint8_t* d, size_t n) {
         sig::LoginComplete m;
         return sig::Parse(d, n, &m);
       })},
      {"log-in complete with a test server missing", B("05 05 01 01 01 'a' 02 00 00 01 't' 01 01"),
       p([](const uint8_t* d, size_t n) {
         // The last byte announces one test server and the message ends right there.
         sig::LoginComplete m;
         return sig::Parse(d, n, &m);
       })},
      {"on calling with a long tag", B("05 0d 01 'a' 02 00 00 03 01 02 03"),
       p([](const uint8_t* d, size_t n) {
         sig::OnCalling m;
         return sig::Parse(d, n, &m);
       })},
      {"hang-up with a trailing byte", B("05 14 01 '1' 01 '2' 00"), p([](const uint8_t* d, size_t n) {
         sig::CallHandleMsg m;
         return sig::ParseServer(d, n, &m);
       })},
      {"hang-up with a called number beyond the payload", B("05 14 01 '1' 05 '2'"),
       p([](const uint8_t* d, size_t n) {
         sig::CallHandleMsg m;
         return sig::ParseServer(d, n, &m);
       })},
      {"inform commun id with a 12-byte node id", B("05 1b 00 00 0c '123456789012' 00 00 00 00 01 00"),
       p([](const uint8_t* d, size_t n) {
         // The two 00 bytes in front are empty numbers, each a length without text. The node id
         // then claims 12 characters, one more than fits in 12 bytes together with a NUL.
         sig::InformCommunId m;
         return sig::Parse(d, n, &m);
       })},
      {"apply result of 34 bytes", Bytes(B("05 21 z32")), p([](const uint8_t* d, size_t n) {
         sig::ApplyResult m;
         return sig::Parse(d, n, &m);
       })},
      {"relogin answer of 4 bytes", B("05 99 01 00"), p([](const uint8_t* d, size_t n) {
         uint8_t r;
         return sig::ParseResultByte(d, n, 0x99, &r);
       })},
      {"route table of 116 bytes", Bytes(B("44 z115")), p([](const uint8_t* d, size_t n) {
         sig::RouteTable m;
         return sig::Parse(d, n, &m);
       })},
      {"members with one byte missing", Bytes(members.begin(), members.end() - 1),
       p([](const uint8_t* d, size_t n) {
         sig::MembersOnline m;
         return sig::Parse(d, n, &m);
       })},
      {"members with a count of 2 and one entry",
       [&] {
         Bytes b = members;
         // Two entries would need 4868 bytes, but the message still has the 2435 of one entry.
         b[1] = 2;
         return b;
       }(),
       p([](const uint8_t* d, size_t n) {
         sig::MembersOnline m;
         return sig::Parse(d, n, &m);
       })},
      {"members with a negative count", members_neg, p([](const uint8_t* d, size_t n) {
         sig::MembersOnline m;
         return sig::Parse(d, n, &m);
       })},
      {"members with a head longer than 2400", members_bad_head, p([](const uint8_t* d, size_t n) {
         sig::MembersOnline m;
         return sig::Parse(d, n, &m);
       })},
      {"raise hands with a wrong count",
       [&] {
         Bytes b = hands;
         b[1] = 3;
         return b;
       }(),
       p([](const uint8_t* d, size_t n) {
         sig::RaiseHandsCmd m;
         return sig::Parse(d, n, &m);
       })},
      {"private message longer than its payload", B("5b 00 05 'abc'"), p([](const uint8_t* d, size_t n) {
         std::string t;
         return sig::ParsePrivateMsg(d, n, &t);
       })},
      {"member offline of 12 bytes", B("56 '00000000001'"), p([](const uint8_t* d, size_t n) {
         sig::MemberOffline m;
         return sig::Parse(d, n, &m);
       })},
      {"video size order of 32 bytes", Bytes(B("67 z31")), p([](const uint8_t* d, size_t n) {
         sig::VideoSizeCmd m;
         return sig::Parse(d, n, &m);
       })},
      {"create node with 9 push urls",
       [] {
         sig::CreateNodeReq c;
         c.own = kA;
         Bytes b = sig::Build(c);
         // Offset 70 is the low byte of the URL count, so this sets it to 9 without changing the
         // size of the message.
         b[70] = 9;
         return b;
       }(),
       p([](const uint8_t* d, size_t n) {
         sig::CreateNodeReq m;
         return sig::Parse(d, n, &m);
       })},
      {"relogin of 27 bytes", Bytes(B("03 98 z25")), p([](const uint8_t* d, size_t n) {
         sig::ReloginReq m;
         return sig::Parse(d, n, &m);
       })},
  };
  for (const auto& b : bad)
    EXPECT_FALSE(b.parse(b.msg)) << b.name;

  // Builders refuse fields that do not fit.
  EXPECT_TRUE(sig::Build(sig::CallReq{"0000000000001", kR, 0, 0}).empty());
  // The head limit holds in both directions: 2401 characters are refused here, just as a members
  // entry claiming that length is refused above.
  EXPECT_TRUE(sig::Build(sig::LoginReq{"99", kA, "a", std::string(2401, 'x')}).empty());
  // Each entry takes 2433 bytes, so 27 of them would need 65693, more than a two-byte frame length
  // can state. With 26 entries the message has 63260 bytes and would still fit.
  EXPECT_TRUE(sig::Build(sig::MembersOnline{0x55, std::vector<sig::MemberEntry>(27)}).empty());
  EXPECT_TRUE(sig::Build(sig::OnCalling{"1234567890123456", 0, {}}).empty());
  EXPECT_EQ(sig::RoomCmdFixedLen(0x44), 117);
  // Room status carries a status of any length after its fixed part, so the dispatcher has no
  // single size to check and gets 0.
  EXPECT_EQ(sig::RoomCmdFixedLen(0x5A), 0);
}

}  // namespace
