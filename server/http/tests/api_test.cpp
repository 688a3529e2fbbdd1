// The API's answers, driven without sockets against an in-memory store with a hand clock.
#include "api.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <png.h>
#include <sodium.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <vector>

#include "corvane/jpeg_shape.h"
#include "image_check.h"
#include "many_scan_jpeg.h"
#include "zovavir/entry_pass.h"

using nlohmann::json;
using namespace zovavir::http;

namespace {

// Compresses a gray gradient at quality 50. Each sample is (x * 7 + y * 3) cut to a byte, so x =
// 36, y = 1 gives 255 and x = 37, y = 0 wraps from 259 to 3. Pixels therefore differ from their
// neighbours, while the same size and flags start from the same picture. `flags` goes straight to
// TurboJPEG; tests pass TJFLAG_PROGRESSIVE to get a file of several scans.
std::string GrayJpeg(int w, int h, int flags = 0) {
  std::vector<unsigned char> pixels(static_cast<size_t>(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      pixels[static_cast<size_t>(y * w + x)] = static_cast<unsigned char>((x * 7 + y * 3) & 0xFF);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // `out` starts null, so TurboJPEG allocates the buffer itself; it must be given back with
  // tjFree, after the bytes were copied into the string. The pitch is `w` because a gray pixel is
  // one byte and the rows have no padding.
  tjCompress2(tj, pixels.data(), w, w, h, TJPF_GRAY, &out, &size, TJSAMP_GRAY, 50, flags);
  std::string jpeg(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

// Fills the picture with one gray value, so even the very large ones the avatar test asks for
// compress to a small file. That lets a test exceed the pixel bound without a big body.
std::string GrayPng(int w, int h) {
  std::vector<unsigned char> pixels(static_cast<size_t>(w * h), 0x80);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // libpng's simplified writer is called twice: with null memory it just reports the size needed,
  // then it writes into a buffer of that size. A row stride of 0 lets it take the stride from the
  // width. The final resize drops whatever the second call did not use.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string png(size, '\0');
  png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr);
  png.resize(size);
  return png;
}

// Standard alphabet with padding. libsodium's length macro counts the terminating zero: 5 bytes
// need 8 characters, so 9 are reserved.
std::string Base64(const std::string& bin) {
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Cuts the terminating zero that libsodium wrote; left in, it would travel as one more character
  // of the encoded value and make it invalid.
  out.resize(out.size() - 1);
  return out;
}

// Fixture that gives each test a fresh store, API, mail folder and clock. Tests speak to `api_`
// through Post() or Handle() and look behind the answers through `store_`, `passes_`, `opened_`
// and Mails(). Time stands still until a test adds seconds to `now_`.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The lambda reads `now_` anew at each call, so a later `now_ += n` moves the store's time at
    // once: tokens and guest rows age without any waiting.
    store_ = Store::Open(":memory:", &error, [this] { return now_; });
    ASSERT_TRUE(store_) << error;
    // 8 << 10 is 8192 bytes, the least memory libsodium accepts. It has to be set before the
    // accounts below are made, because a hash keeps the cost it was created with.
    store_->SetHashCost(1, 8 << 10);  // cheap hashes keep the test fast
    ApiConfig config;
    config.httpPort = 18080;
    config.signalPort = [] { return 9123; };
    config.adminKey = "k3y";
    config.faceUser = "host@x.org";
    config.passes = &passes_;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/zovavir-mail-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    mail_dir_ = dir;
    config.mailDir = mail_dir_;
    // A copy for tests that change limits: they take `config_`, alter a few fields and hand the
    // result to Reconfigure(). It is taken after `mailDir` is set, so those tests keep the mail
    // folder unless they clear it.
    config_ = config;
    // The callback records the code of each meeting the API reports as opened. Tests compare
    // `opened_` to see both that an entry opened a meeting and that a refused one did not.
    api_ =
        std::make_unique<Api>(*store_, config, [this](const std::string& code) { opened_.push_back(code); });
    // The two accounts differ in their rights: the host may create meetings and has a push
    // address, the member has neither. Tests of refusals rely on that difference.
    host_ = store_->CreateUser("host@x.org", "hostpass", "Host", true, true, std::string("rtmp://push/h"));
    member_ = store_->CreateUser("m@x.org", "memberpass", "Member", false, false);
  }

  // GoogleTest runs this even when SetUp() stopped at a failed assertion. `mail_dir_` is then
  // possibly still empty, and the command must not run without a path.
  void TearDown() override {
    if (!mail_dir_.empty()) std::system(("rm -rf " + mail_dir_).c_str());
  }
  // Returns the whole text of each file in the mail folder. Names that begin with a dot are passed
  // over, which covers "." and "..". The order is whatever readdir gives, so a caller that looks
  // at an index should first check that there is one mail.
  std::vector<std::string> Mails() {
    std::vector<std::string> out;
    if (DIR* d = opendir(mail_dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') {
          std::ifstream f(mail_dir_ + "/" + e->d_name);
          std::stringstream ss;
          ss << f.rdbuf();
          out.push_back(ss.str());
        }
      closedir(d);
    }
    return out;
  }

  // Sends a JSON body to `path`, written without its leading slash. Parsing is told not to throw,
  // so an answer that is no JSON becomes a recorded failure showing the body instead of an
  // exception. body.dump() does throw when a text is not valid UTF-8, so such input needs Handle()
  // or a caught dump.
  json Post(const std::string& path, const json& body, const std::string& admin = "",
            const std::string& peer = "") {
    Response r = api_->Handle({"POST", "/" + path, body.dump(), admin, peer});
    json j = json::parse(r.body, nullptr, false);
    EXPECT_TRUE(j.is_object()) << path << ": " << r.body;
    return j;
  }
  // The header part shared by the client's requests. An empty token means not signed in; guests
  // then add a "name" beside it.
  static json Envelope(const std::string& token) {
    return {{"ntspheader", {{"version", "2.0.1"}, {"device", "pc"}, {"token", token}}}};
  }
  // Returns the session token, or an empty string when the answer carries no "data", as refusals
  // do. Tests use .empty() on the result as the sign of a refused password.
  std::string Login(const std::string& user, const std::string& pass) {
    json b = Envelope("");
    b["user"] = {{"username", user}, {"password", pass}};
    b["type"] = 0;
    json r = Post("duz/tvmuser/login", b);
    return r.contains("data") ? r["data"].value("token", "") : "";
  }
  // Returns the new meeting's code, or an empty string when creation was refused. The defaults
  // mimic the client's form, with empty texts for the times and the member list as the text "[]".
  std::string Create(const std::string& token, json extra = json::object()) {
    json b = Envelope(token);
    b["zovavir"] = {{"title", "Weekly"},  {"startTime", ""},  {"endTime", ""},  {"image", ""},
                    {"compereId", host_}, {"LoginManner", 0}, {"mediaType", 1}, {"traces", 0},
                    {"pushFlow", 0},      {"uids", "[]"}};
    // Fields of `extra` replace the defaults of the same name or are added to them, so
    // {{"mediaType", 7}} changes that field and leaves the rest of the form valid.
    for (auto& [k, v] : extra.items())
      b["zovavir"][k] = v;
    json r = Post("duz/zovavir/add", b);
    return r.contains("data") ? r["data"].value("zovavirCode", "") : "";
  }
  // Gives -1 when the header has no code, a value no test expects. The "ntspheader" member itself
  // must exist: `r` is const, so a missing one is not created by the index.
  static int Code(const json& r) { return r["ntspheader"].value("code", -1); }

  // Seconds, while meeting times are milliseconds. Members are destroyed in reverse order, so
  // `api_` goes before `store_` and before `passes_`, to which its configuration holds a pointer;
  // keep `api_` declared after both.
  int64_t now_ = 1700000000;
  zovavir::EntryPasses passes_;
  std::string mail_dir_;
  ApiConfig config_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Api> api_;
  std::vector<std::string> opened_;
  int64_t host_ = 0, member_ = 0;
};

TEST_F(ApiTest, LoginGivesTokenAndTheUserFieldsWithTheClientsTypes) {
  json b = Envelope("");
  b["user"] = {{"username", "host@x.org"}, {"password", "hostpass"}};
  b["type"] = 0;
  json r = Post("duz/tvmuser/login", b);
  ASSERT_EQ(Code(r), 200);
  // A reference into `r`. It must not be used after `r` takes the second answer below, because
  // that assignment destroys the value it points to.
  const json& u = r["data"]["user"];
  EXPECT_EQ(r["data"]["token"].get<std::string>().size(), 64u);
  EXPECT_TRUE(u["id"].is_number_integer());
  EXPECT_TRUE(u["companyId"].is_number_integer());
  EXPECT_EQ(u["createPerm"], true);
  EXPECT_EQ(u["privacyPerm"], true);
  EXPECT_EQ(u["pushAddress"], "rtmp://push/h");
  EXPECT_TRUE(u["header"].is_string());
  // A member without the push right has no "pushAddress" member at all.
  b["user"] = {{"username", "m@x.org"}, {"password", "memberpass"}};
  r = Post("duz/tvmuser/login", b);
  ASSERT_EQ(Code(r), 200);
  EXPECT_FALSE(r["data"]["user"].contains("pushAddress"));
}

// An unknown name and a wrong password share the answer 401, so the reply does not reveal which
// accounts exist. Missing or wrongly typed fields, such as a number for the name or an array in
// place of the user object, give 400 rather than an exception.
TEST_F(ApiTest, BadSignInsAreRefusedWithAMessage) {
  struct Case {
    json user;
    int code;
  } cases[] = {{{{"username", "host@x.org"}, {"password", "wrong"}}, 401},
               {{{"username", "nobody@x.org"}, {"password", "hostpass"}}, 401},
               {{{"username", ""}, {"password", "x"}}, 400},
               {{{"username", 5}, {"password", json::array()}}, 400},
               {json::array(), 400}};
  for (const auto& c : cases) {
    json b = Envelope("");
    b["user"] = c.user;
    json r = Post("duz/tvmuser/login", b);
    EXPECT_EQ(Code(r), c.code) << c.user.dump();
    EXPECT_FALSE(r["ntspheader"]["msg"].get<std::string>().empty());
    EXPECT_FALSE(r.contains("data"));
  }
  // Bodies that are not JSON objects.
  for (const char* body : {"", "[]", "not json", "{\"user\":"}) {
    // Goes past Post(), which could not send these texts unchanged. The reply is parsed with
    // exceptions on, so even an unreadable request has to be answered with well-formed JSON.
    Response res = api_->Handle({"POST", "/duz/tvmuser/login", body, ""});
    EXPECT_EQ(json::parse(res.body)["ntspheader"]["code"], 400) << body;
  }
}

TEST_F(ApiTest, TokensExpireAndLogoutRevokesThem) {
  const std::string token = Login("host@x.org", "hostpass");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(Code(Post("duz/zovavir/ms", Envelope(token))), 200);
  // Twelve hours to the second: valid in the last second, refused from the twelfth hour on.
  now_ += 12 * 3600 - 1;
  EXPECT_EQ(Code(Post("duz/zovavir/ms", Envelope(token))), 200);
  // The request made one second earlier did not prolong the token: its life counts from the
  // sign-in, 43200 seconds, and ends here although it was just used.
  now_ += 1;
  EXPECT_EQ(Code(Post("duz/zovavir/ms", Envelope(token))), 401);

  const std::string second = Login("host@x.org", "hostpass");
  EXPECT_EQ(Code(Post("duz/tvmuser/logout", Envelope(second))), 200);
  EXPECT_EQ(Code(Post("duz/zovavir/ms", Envelope(second))), 401);
  // A revoked token is refused for the logout as well, so repeating a logout gives 401 and not a
  // second success.
  EXPECT_EQ(Code(Post("duz/tvmuser/logout", Envelope(second))), 401);
}

TEST_F(ApiTest, CreateEnterWaitAndOpen) {
  const std::string host = Login("host@x.org", "hostpass");
  const std::string member = Login("m@x.org", "memberpass");
  const std::string code = Create(host);
  ASSERT_EQ(code.size(), 11u);
  EXPECT_EQ(code.substr(0, 3), "000");

  // A member, and a guest, wait until the host has opened the meeting.
  json b = Envelope(member);
  // Sends just the last 8 digits, as "000" is the fixed start of a code. The server has to restore
  // the 11-digit form to find the meeting; the guest below sends the full form.
  b["zovavir"] = {{"zovavirCode", code.substr(3)}, {"frame", "800*600"}};
  EXPECT_EQ(Code(Post("duz/zovavir/into", b)), 304);
  json g = Envelope("");
  g["ntspheader"]["name"] = "Guest";
  g["zovavir"] = {{"zovavirCode", code}, {"frame", "800*600"}};
  EXPECT_EQ(Code(Post("duz/zovavir/into", g)), 304);
  EXPECT_TRUE(opened_.empty());

  // The host's entry (host form with the media type) opens it.
  json h = Envelope(host);
  h["zovavir"] = {
      {"zovavirCode", code}, {"mediaType", 0}, {"frame", "800*600"}, {"autoConnection", 1}, {"lockBoard", 1}};
  json r = Post("duz/zovavir/into", h);
  ASSERT_EQ(Code(r), 200);
  // The callback ran once with the full code, after two waiting entries that left the list empty.
  // It is the host's entry that opens a meeting, not the first one to arrive.
  ASSERT_EQ(opened_, std::vector<std::string>{code});
  const json& z = r["data"]["zovavir"];
  EXPECT_EQ(z["zovavirCode"], code);
  EXPECT_EQ(z["mediaType"], 0);
  // Flags sent as 1 come back as JSON booleans here, while "vipZovavir" is a number and the port
  // is a text. The tests fix these types because the client reads them so.
  EXPECT_EQ(z["lockBoard"], true);
  EXPECT_EQ(z["compereId"], host_);
  EXPECT_EQ(z["vipZovavir"], 0);
  EXPECT_EQ(r["data"]["user"]["id"], host_);
  EXPECT_EQ(r["data"]["user"]["password"], "");
  EXPECT_EQ(r["data"]["server"]["port"], "9123");
  EXPECT_EQ(r["data"]["server"]["host"], "127.0.0.1");

  // The same two bodies that were answered 304 above are sent again unchanged. The changed result
  // therefore comes from the meeting's state alone.
  r = Post("duz/zovavir/into", b);
  ASSERT_EQ(Code(r), 200);
  EXPECT_EQ(r["data"]["user"]["id"], member_);
  r = Post("duz/zovavir/into", g);
  ASSERT_EQ(Code(r), 200);
  EXPECT_EQ(r["data"]["user"]["name"], "Guest");
  EXPECT_NE(r["data"]["user"]["id"], member_);
}

TEST_F(ApiTest, IntoRefusals) {
  const std::string host = Login("host@x.org", "hostpass");
  const std::string code = Create(host);
  // The row with extra zeros and spaces succeeds: "000" and the 11-digit code make 14 digits, but
  // at most 8 are significant. A leading "1" makes 12 significant digits and is refused. That
  // successful row also opens the meeting, so the later rows meet an open one and cannot be
  // answered 304. A bad token gives 401, whereas no token and no usable name gives 400.
  struct Case {
    std::string token, name;
    json code;
    int expect;
  } cases[] = {{host, "", "12ab", 400},
               {host, "", "1" + code, 400},  // not the meeting named by its last 11 digits
               {host, "", "   000" + code + " ", 200},
               {host, "", "", 400},
               {host, "", "99999999", 404},
               {"bogus", "", code, 401},
               {"", "", code, 400},
               {"", "   ", code, 400},
               {"", std::string(65, 'x'), code, 400},
               {host, "", json::array(), 400}};
  for (const auto& c : cases) {
    json b = Envelope(c.token);
    // An empty name leaves the field out altogether, which is the case of a signed-in client. The
    // row of three spaces does send a name, one that is blank.
    if (!c.name.empty()) b["ntspheader"]["name"] = c.name;
    b["zovavir"] = {{"zovavirCode", c.code}};
    EXPECT_EQ(Code(Post("duz/zovavir/into", b)), c.expect) << c.code.dump() << " " << c.name;
  }
}

TEST_F(ApiTest, CreateRightsAndValidation) {
  const std::string host = Login("host@x.org", "hostpass");
  const std::string member = Login("m@x.org", "memberpass");
  json b = Envelope(member);
  b["zovavir"] = {{"title", "x"}};
  EXPECT_EQ(Code(Post("duz/zovavir/add", b)), 403);  // no create right
  EXPECT_EQ(Code(Post("duz/zovavir/add", Envelope("nope"))), 401);
  EXPECT_FALSE(Create(host, {{"mediaType", 7}}).size());
  EXPECT_FALSE(Create(host, {{"title", std::string(200, 'a')}}).size());
  // The bound is on entries and not on different people: 501 copies of the same id are refused,
  // while 500 copies pass.
  EXPECT_FALSE(Create(host, {{"uids", json(std::vector<int>(501, 7))}}).size());  // too many members
  EXPECT_TRUE(Create(host, {{"uids", json(std::vector<int>(500, 7))}}).size());
  // Flags and numbers are read whether they come as numbers, booleans or strings.
  const std::string code = Create(host, {{"pushFlow", true}, {"traces", "1"}, {"mediaType", "2"}});
  ASSERT_FALSE(code.empty());
  // Read from the store, since the answer to a creation would not show how `true`, "1" and "2"
  // were understood.
  auto m = store_->FindMeeting(code);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->pushFlow);
  EXPECT_TRUE(m->traces);
  EXPECT_EQ(m->mediaType, 2);
}

TEST_F(ApiTest, ListAndDeletePlans) {
  const std::string host = Login("host@x.org", "hostpass");
  const std::string member = Login("m@x.org", "memberpass");
  // The list comes as text and names an id that has no account; the end time is text and the start
  // time a number. All are accepted, and the unknown id is dropped, which is why "associationInfo"
  // below has one entry.
  const std::string code = Create(host, {{"uids", "[" + std::to_string(member_) + ", 999999]"},
                                         {"startTime", 1700000000000LL},
                                         {"endTime", "1700003600000"}});
  json r = Post("duz/zovavir/ms", Envelope(member));
  ASSERT_EQ(Code(r), 200);
  ASSERT_EQ(r["data"]["ms"].size(), 1u);
  const json& p = r["data"]["ms"][0];
  EXPECT_EQ(p["zovavirCode"], code);
  EXPECT_EQ(p["startTime"], 1700000000000LL);
  EXPECT_EQ(p["endTime"], 1700003600000LL);
  EXPECT_EQ(p["state"], 0);
  EXPECT_EQ(p["compereInfo"]["name"], "Host");
  ASSERT_EQ(p["associationInfo"].size(), 1u);
  EXPECT_EQ(p["associationInfo"][0]["id"].get<std::string>().size(), 11u);

  json d = Envelope(member);
  d["zovavir"] = {{"zovavirCode", code}, {"state", 0}};
  // Three sends of nearly the same request: the planned member may not delete, the host may, and a
  // repeat finds nothing. The meeting must survive the first one for the second to give 200.
  EXPECT_EQ(Code(Post("duz/zovavir/delete", d)), 403);  // only the host deletes
  d["ntspheader"]["token"] = host;
  EXPECT_EQ(Code(Post("duz/zovavir/delete", d)), 200);
  EXPECT_EQ(Code(Post("duz/zovavir/delete", d)), 404);
  EXPECT_TRUE(Post("duz/zovavir/ms", Envelope(host))["data"]["ms"].empty());
}

TEST_F(ApiTest, VersionAndLiveCheck) {
  json r = Post("duz/version/new", Envelope(""));
  EXPECT_EQ(Code(r), 200);
  EXPECT_EQ(r["version"]["appVersion"], 220);
  EXPECT_EQ(r["version"]["address"], "http://127.0.0.1:18080/download/index.html");

  const std::string host = Login("host@x.org", "hostpass");
  r = Post("duz/zovavir/bytoken", Envelope(host));
  EXPECT_EQ(Code(r), 200);
  EXPECT_TRUE(r["list"].is_array() && r["list"].empty());
  const std::string code = Create(host, {{"pushFlow", 1}});
  // The list was empty before any meeting existed. This one is created with the push flag and
  // opened directly through the API object, without the host's entry, and then shows up.
  ASSERT_TRUE(api_->OpenMeeting(code));
  r = Post("duz/zovavir/bytoken", Envelope(host));
  ASSERT_EQ(r["list"].size(), 1u);
  EXPECT_EQ(r["list"][0]["zovavirCode"], code);
}

TEST_F(ApiTest, AccountRequests) {
  // These requests carry name, password and new value at the top level instead of a session token.
  // Their answers use 0 for success, 1 for a wrong password and 2 for a value that is not
  // acceptable.
  auto flat = [](const char* user, const char* pass, const std::string& value) {
    return json{{"username", user}, {"password", pass}, {"value", value}};
  };
  EXPECT_EQ(Code(Post("zovavir/users/setpwd", flat("m@x.org", "bad", "newpass1"))), 1);
  EXPECT_EQ(Code(Post("zovavir/users/setpwd", flat("m@x.org", "memberpass", ""))), 2);
  EXPECT_EQ(Code(Post("zovavir/users/setpwd", flat("m@x.org", "memberpass", "newpass1"))), 0);
  EXPECT_TRUE(Login("m@x.org", "memberpass").empty());
  EXPECT_FALSE(Login("m@x.org", "newpass1").empty());

  EXPECT_EQ(Code(Post("zovavir/users/setusername", flat("m@x.org", "newpass1", "  "))), 2);
  EXPECT_EQ(Code(Post("zovavir/users/setusername", flat("m@x.org", "newpass1", "Meg"))), 0);
  EXPECT_EQ(store_->FindUser(member_)->name, "Meg");

  // Avatars: only images are kept, and they are served by path.
  EXPECT_EQ(Code(Post("zovavir/users/changeheader", flat("m@x.org", "newpass1", "aGVsbG8="))), 2);
  EXPECT_EQ(Code(Post("zovavir/users/changeheader", flat("m@x.org", "newpass1", "%%%"))), 2);
  EXPECT_EQ(Code(Post("zovavir/users/changeheader", flat("m@x.org", "newpass1", Base64(GrayJpeg(16, 16))))),
            0);
  Response a = api_->Handle({"GET", "/avatar/" + std::to_string(member_) + ".jpg", "", ""});
  // Avatars are fetched as plain HTTP, so the outcome is in the status and content type and not in
  // a JSON code. An id without an avatar and a name that is not a number both give 404.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.contentType, "image/jpeg");
  EXPECT_EQ(a.body.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(api_->Handle({"GET", "/avatar/424242.jpg", "", ""}).status, 404);
  EXPECT_EQ(api_->Handle({"GET", "/avatar/x.jpg", "", ""}).status, 404);

  json room = Post("zovavir/room/login", {{"username", "m@x.org"}, {"password", "newpass1"}});
  EXPECT_EQ(Code(room), 0);
  EXPECT_EQ(room["ntspheader"]["msg"], "http://127.0.0.1:18080/manage/index.html");
}

TEST_F(ApiTest, RegisterAndReset) {
  // Answers under /login.do have "code" at the top level, without the "ntspheader" object, so
  // Code() cannot read them.
  auto get = [this](const std::string& target) {
    return json::parse(api_->Handle({"GET", target, "", ""}).body);
  };
  // Here 0 is success, 1 an unacceptable field and 2 a name already taken. Escapes are decoded
  // before the checks: "%40" becomes "@" and "N%20ew" is stored as "N ew". The broken escape "a%4"
  // makes the whole request unreadable and gives 400.
  EXPECT_EQ(
      get("/login.do?operate=register&name=new%40x.org&password=secret1&role=1&nickname=N%20ew&school=1")
          ["code"],
      0);
  EXPECT_EQ(store_->FindUserByName("new@x.org")->name, "N ew");
  EXPECT_EQ(
      get("/login.do?operate=register&name=new%40x.org&password=secret1&role=1&nickname=N&school=1")["code"],
      2);
  EXPECT_EQ(get("/login.do?operate=register&name=nomail&password=secret1&nickname=N")["code"], 1);
  EXPECT_EQ(get("/login.do?operate=register&name=a%40b&password=123&nickname=N")["code"], 1);
  EXPECT_EQ(get("/login.do?operate=register&name=a%4")["code"], 400);
  // The password may come in the body of a POST instead of the address.
  Response r = api_->Handle({"POST", "/login.do?operate=register",
                             R"({"name":"post@x.org","password":"secret2","nickname":"P"})", ""});
  EXPECT_EQ(json::parse(r.body)["code"], 0);
  EXPECT_FALSE(Login("post@x.org", "secret2").empty());

  EXPECT_EQ(get("/login.do?operate=resetpwd&name=new%40x.org&state=2")["code"], 0);
  EXPECT_EQ(get("/login.do?operate=resetpwd&name=&state=1")["code"], 1);
  EXPECT_EQ(get("/login.do?operate=resetpwd&name=a&state=7")["code"], 1);
}

TEST_F(ApiTest, FaceSignInThenOneTimeTokenLogin) {
  // "/9j/" percent-encoded as the client does.
  const std::string body = "deviceNo=736482594358&faceImgBase=%2F9j%2F4AAQSkZJRg%3D%3D&fileEncryType=00";
  json r = json::parse(api_->Handle({"POST", "/user/faceSignInAuthorize", body, ""}).body);
  ASSERT_EQ(r["code"], 200);
  const std::string id = r["data"]["weOpenId"];
  // The recognised account is the configured `faceUser`, here the host. No `faceCheck` is set in
  // the fixture, so the picture is judged by its form alone.
  EXPECT_EQ(id, std::to_string(host_));
  json b = Envelope("");
  // The one-time token takes the place of the password and the id that of the name; type 2 tells
  // the login to read them so. The second send fails because the first one consumed the token.
  b["user"] = {{"username", id}, {"password", r["token"]}};
  b["type"] = 2;
  EXPECT_EQ(Code(Post("duz/tvmuser/login", b)), 200);
  EXPECT_EQ(Code(Post("duz/tvmuser/login", b)), 401);  // used once

  // Refused are a device number of one digit, a picture without the "/9j/" start, another
  // encryption type and a broken escape. The last one shows that a form that cannot be decoded is
  // answered like a wrong field.
  for (const char* bad : {"deviceNo=1&faceImgBase=%2F9j%2F&fileEncryType=00",
                          "deviceNo=736482594358&faceImgBase=aGVsbG8%3D&fileEncryType=00",
                          "deviceNo=736482594358&faceImgBase=%2F9j%2F4AAQ&fileEncryType=01", "%zz"}) {
    r = json::parse(api_->Handle({"POST", "/user/faceSignInAuthorize", bad, ""}).body);
    EXPECT_EQ(r["code"], 400) << bad;
  }
}

// A meeting that asks for a face sign-in admits only the account the face service recognised,
// and only shortly after: not a guest with the code, not a password sign-in alone.
TEST_F(ApiTest, AFaceMeetingAdmitsOnlyARecentlyRecognisedAccount) {
  const std::string host_token = Login("host@x.org", "hostpass");
  const std::string member_token = Login("m@x.org", "memberpass");
  const std::string code = Create(host_token, {{"LoginManner", 2}});
  ASSERT_FALSE(code.empty());
  // `guest` is sent as the name when not empty, so a call with an empty token enters as a guest
  // and one with a token as that account.
  auto into = [&](const std::string& token, const std::string& guest) {
    json b = Envelope(token);
    if (!guest.empty()) b["ntspheader"]["name"] = guest;
    b["zovavir"] = {{"zovavirCode", code}};
    return Post("duz/zovavir/into", b);
  };
  // Before any face check nobody enters, the host (who would open it) included.
  json r = into(host_token, "");
  EXPECT_EQ(Code(r), 403);
  EXPECT_EQ(r["ntspheader"].value("msg", ""), "该会议需要刷脸入会,请先完成人脸识别");
  EXPECT_FALSE(r.contains("data"));
  // The refusal must come before the meeting is opened; otherwise a host who is turned away would
  // still have let the others in.
  EXPECT_TRUE(opened_.empty());

  const std::string face = "deviceNo=736482594358&faceImgBase=%2F9j%2F4AAQSkZJRg%3D%3D&fileEncryType=00";
  ASSERT_EQ(json::parse(api_->Handle({"POST", "/user/faceSignInAuthorize", face, ""}).body)["code"], 200);
  now_ += 60;
  r = into(host_token, "");
  ASSERT_EQ(Code(r), 200) << r.dump();
  EXPECT_FALSE(r["data"]["server"].value("logonKey", "").empty());
  // The meeting is open now: the others are still refused, whatever they send.
  EXPECT_EQ(Code(into("", "Guest")), 403);
  EXPECT_EQ(Code(into(member_token, "")), 403);
  // The check is good for a while only.
  now_ += 61;
  EXPECT_EQ(Code(into(host_token, "")), 403);
}

TEST_F(ApiTest, AdminOpenNeedsTheKey) {
  const std::string code = Create(Login("host@x.org", "hostpass"));
  json b = {{"zovavirCode", code}};
  EXPECT_EQ(api_->Handle({"POST", "/admin/open", b.dump(), ""}).status, 403);
  // The key is compared with regard to case, "k3Y" against "k3y". With the right key an unknown
  // code gives 404, so codes can be told apart just by a caller who has the key.
  EXPECT_EQ(api_->Handle({"POST", "/admin/open", b.dump(), "k3Y"}).status, 403);
  EXPECT_EQ(api_->Handle({"POST", "/admin/open", R"({"zovavirCode":"1"})", "k3y"}).status, 404);
  EXPECT_EQ(api_->Handle({"POST", "/admin/open", b.dump(), "k3y"}).status, 200);
  // One entry after four requests: neither the two without the right key nor the unknown code
  // reached the callback.
  EXPECT_EQ(opened_, std::vector<std::string>{code});
}

TEST_F(ApiTest, ArrangementPageSavesAndLoadsPlans) {
  const std::string host = Login("host@x.org", "hostpass");
  auto post = [this](const json& body) {
    return json::parse(api_->Handle({"POST", "/arrange/save", body.dump(), ""}).body);
  };
  EXPECT_EQ(post({{"token", "bad"}, {"title", "x"}})["code"], 401);
  // An empty "mc" asks for a new plan, a code for a change to an existing one. The token sits at
  // the top level of the body, and 0 is the code of success.
  json r = post({{"token", host},
                 {"mc", ""},
                 {"title", "Plan"},
                 {"startTime", 1700000000000LL},
                 {"endTime", 1700003600000LL},
                 {"loginManner", 2},
                 {"uids", {member_}}});
  ASSERT_EQ(r["code"], 0) << r.dump();
  auto plans = store_->MeetingsOf(member_);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].loginManner, 2);
  const std::string code = plans[0].code;
  // The plan is read back with the 8-digit form of the code, which this page's requests accept as
  // well.
  json plan = json::parse(
      api_->Handle({"GET", "/arrange/plan?token=" + host + "&mc=" + code.substr(3), "", ""}).body);
  EXPECT_EQ(plan["title"], "Plan");
  EXPECT_EQ(plan["startTime"], 1700000000000LL);
  // Editing: only the host's own plans, and times in order.
  EXPECT_EQ(
      post({{"token", host}, {"mc", code}, {"title", "Renamed"}, {"startTime", 5}, {"endTime", 4}})["code"],
      1);
  // Leaving both times out is allowed, in contrast to the edit above, where an end of 4 before a
  // start of 5 is refused with 1.
  EXPECT_EQ(post({{"token", host}, {"mc", code}, {"title", "Renamed"}})["code"], 0);
  EXPECT_EQ(store_->FindMeeting(code)->title, "Renamed");
  const std::string member = Login("m@x.org", "memberpass");
  // Someone else's plan is answered like one that does not exist, 404 and not 403. The member is
  // planned into this very meeting and still may neither change nor load it here.
  EXPECT_EQ(post({{"token", member}, {"mc", code}, {"title", "Mine"}})["code"], 404);
  EXPECT_EQ(json::parse(
                api_->Handle({"GET", "/arrange/plan?token=" + member + "&mc=" + code, "", ""}).body)["code"],
            404);
}

TEST_F(ApiTest, UnknownPathsAndMethods) {
  // A known path with the wrong method is treated as unknown: 404 and not 405.
  EXPECT_EQ(api_->Handle({"GET", "/duz/tvmuser/login", "", ""}).status, 404);
  EXPECT_EQ(api_->Handle({"POST", "/nothing", "{}", ""}).status, 404);
  EXPECT_EQ(api_->Handle({"DELETE", "/duz/zovavir/ms", "{}", ""}).status, 404);
  EXPECT_EQ(api_->Handle({"GET", "/arrange/index.html", "", ""}).status, 200);
  EXPECT_EQ(api_->Handle({"GET", "/duzUserRAndl/page/invokeClient.html?mc=00012345678", "", ""}).status, 200);
  Response page = api_->Handle({"GET", "/duzUserRAndl/page/index.html?model=register", "", ""});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html;charset=UTF-8");
}

// A store that was used (its statements prepared) really closes its database when it goes:
// the last connection to close folds the write-ahead log back and removes it.
TEST(StoreFile, ClosesItsDatabaseWhenItGoes) {
  // Needs a real file, since an in-memory database has no write-ahead log on disk.
  char dir[] = "/tmp/zovavir-store-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/z.db";
  {
    std::string error;
    auto store = Store::Open(path, &error);
    ASSERT_TRUE(store) << error;
    store->SetHashCost(1, 8 << 10);
    // The write brings the log file into being, and the look-up after it leaves a further
    // statement prepared. SQLite does not fully close a connection that still has statements, so
    // the cache must finalize them before the database is closed.
    ASSERT_TRUE(store->CreateUser("a@x.org", "apass", "A", false, false));
    ASSERT_TRUE(store->FindUserByName("a@x.org"));
    EXPECT_EQ(access((path + "-wal").c_str(), F_OK), 0);  // open, with its log
  }
  // Checked after the block, when the store's destructor has run. If the connection stayed open,
  // the log would still lie beside the database.
  EXPECT_NE(access((path + "-wal").c_str(), F_OK), 0) << "the database was left open";
  std::system(("rm -rf " + std::string(dir)).c_str());
}

TEST(DemoSeed, SeedsOnce) {
  std::string error;
  auto store = Store::Open(":memory:", &error);
  ASSERT_TRUE(store);
  store->SetHashCost(1, 8 << 10);
  std::string summary;
  EXPECT_TRUE(SeedDemo(*store, "pw-demo", &summary));
  // The summary is text meant to be shown, so it must not repeat the password it was seeded with.
  EXPECT_EQ(summary.find("pw-demo"), std::string::npos);
  // The second call reports that nothing was done. The count of 4 meetings at the end confirms
  // that no second set was added.
  EXPECT_FALSE(SeedDemo(*store, "pw-demo", &summary));
  auto host = store->CheckPassword("host@demo", "pw-demo");
  ASSERT_TRUE(host);
  EXPECT_EQ(store->MeetingsOf(host->id).size(), 4u);
}

// Every demo start has a running meeting to walk into: the seeded one while it runs, a new one
// once it ended or its time is over (the stale one then counts as ended).
TEST(DemoSeed, StandingMeetingOutlivesItsEnd) {
  std::string error;
  int64_t now = 1800000000;
  // The clock captures the local variable by reference, so adding to `now` below moves the store's
  // time. `now` is declared first and thus outlives the store.
  auto store = Store::Open(":memory:", &error, [&] { return now; });
  ASSERT_TRUE(store);
  store->SetHashCost(1, 8 << 10);
  EXPECT_EQ(EnsureDemoMeeting(*store), "");  // no demo host yet
  ASSERT_TRUE(SeedDemo(*store, "pw-demo", nullptr));
  const auto host = store->FindUserByName("host@demo");
  ASSERT_TRUE(host);
  const std::string first = EnsureDemoMeeting(*store);
  ASSERT_EQ(first.size(), 11u);
  EXPECT_EQ(store->FindMeeting(first)->title, kDemoMeetingTitle);
  // Asking again returns the same code, and the host still has the 4 seeded meetings: a running
  // one is reused and not replaced.
  EXPECT_EQ(EnsureDemoMeeting(*store), first);
  EXPECT_EQ(store->MeetingsOf(host->id).size(), 4u);

  auto m = *store->FindMeeting(first);
  m.state = 2;  // its last member left
  ASSERT_TRUE(store->UpdateMeeting(m));
  const std::string second = EnsureDemoMeeting(*store);
  ASSERT_EQ(second.size(), 11u);
  EXPECT_NE(second, first);
  const auto running = *store->FindMeeting(second);
  EXPECT_EQ(running.state, 1);
  EXPECT_TRUE(running.opened);
  EXPECT_EQ(store->PlanMembers(running.id).size(), 2u);

  now += 3 * 3600;  // a start hours later: its hour is over
  const std::string third = EnsureDemoMeeting(*store);
  EXPECT_NE(third, second);
  // The outdated meeting was still marked as running, so finding it past its end also has to write
  // state 2. The host then has the 4 seeded meetings and 2 replacements, 6 in all.
  EXPECT_EQ(store->FindMeeting(second)->state, 2);
  EXPECT_EQ(store->MeetingsOf(host->id).size(), 6u);
}

}  // namespace

// The face check proper: a picture without a face, and bytes that are no picture.
#include "face_check.h"

namespace {

TEST(FaceDetector, NoFaceAndNoPicture) {
  std::string error;
  // Load() gives nothing when the cascade cannot be read, as the last line here shows. This test
  // therefore needs OpenCV's data files at this path.
  auto d = FaceDetector::Load("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml", &error);
  ASSERT_TRUE(d) << error;
  // The gradient decodes well but shows nothing like a face. That has to stay distinct from
  // kBadImage, which stands for bytes that are refused or cannot be decoded.
  EXPECT_EQ(d->Check(GrayJpeg(240, 240)), FaceDetector::Result::kNoFace);
  // The client sends sequential pictures: progressive ones are refused before decoding.
  EXPECT_EQ(d->Check(GrayJpeg(240, 240, TJFLAG_PROGRESSIVE)), FaceDetector::Result::kBadImage);
  EXPECT_EQ(d->Check(corvane_testing::ManyScanJpeg(240, 240, 3)), FaceDetector::Result::kBadImage);
  EXPECT_EQ(d->Check("\xFF\xD8\xFF garbage"), FaceDetector::Result::kBadImage);
  EXPECT_EQ(d->Check(""), FaceDetector::Result::kBadImage);
  EXPECT_FALSE(FaceDetector::Load("/nonexistent.xml", &error));
}

TEST_F(ApiTest, FaceSignInRefusedWithoutAFace) {
  ApiConfig config = api_->config();
  // A check that returns 0 stands in for a picture without a face. The same body is accepted while
  // no check is configured, so the 404 and the missing token come from this callback.
  config.faceCheck = [](const std::string&) { return 0; };
  api_->Reconfigure(config);
  const std::string body = "deviceNo=736482594358&faceImgBase=%2F9j%2F4AAQSkZJRg%3D%3D&fileEncryType=00";
  json r = json::parse(api_->Handle({"POST", "/user/faceSignInAuthorize", body, ""}).body);
  EXPECT_EQ(r["code"], 404);
  EXPECT_FALSE(r.contains("token"));
}

// Under TLS the addresses handed out (avatar reference, management page) name https: the
// port speaks nothing else.
TEST_F(ApiTest, AddressesHandedOutFollowTheScheme) {
  ApiConfig config = api_->config();
  config.scheme = "https";
  api_->Reconfigure(config);
  // The avatar has to be stored first; the sign-in below then has an address to put into
  // "expansion1".
  ASSERT_EQ(
      Code(Post("zovavir/users/changeheader",
                {{"username", "m@x.org"}, {"password", "memberpass"}, {"value", Base64(GrayJpeg(16, 16))}})),
      0);
  json b = Envelope("");
  b["user"] = {{"username", "m@x.org"}, {"password", "memberpass"}};
  json r = Post("duz/tvmuser/login", b);
  // rfind with position 0 can match at the very start alone, so this is a prefix test. It leaves
  // the rest of the address, which names the avatar, open.
  EXPECT_EQ(r["data"]["user"]["expansion1"].get<std::string>().rfind("https://127.0.0.1:18080/avatar/", 0),
            0u)
      << r["data"]["user"]["expansion1"];
  json room = Post("zovavir/room/login", {{"username", "m@x.org"}, {"password", "memberpass"}});
  EXPECT_EQ(room["ntspheader"]["msg"], "https://127.0.0.1:18080/manage/index.html");
}

// ---- limits and the meeting's life -----------------------------------------------------------

json SignIn(const std::string& user, const std::string& pass) {
  // A sign-in body without version and device. The limit tests below pass it to Post() or dump it
  // for Precheck().
  json b = {{"ntspheader", {{"token", ""}}}, {"user", {{"username", user}, {"password", pass}}}, {"type", 0}};
  return b;
}

TEST_F(ApiTest, FailedSignInsAreLimitedPerAddressAndPerAccount) {
  ApiConfig c = config_;
  c.failedSignInsPerAddress = 3;
  c.failedSignInsPerAccount = 5;
  c.failedSignInWindow = 300;
  api_->Reconfigure(c);
  // Three failures use up the address's allowance. They also count for the account, but 3 is below
  // its limit of 5, so the host can still sign in from 10.0.0.2.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Code(Post("duz/tvmuser/login", SignIn("host@x.org", "wrong"), "", "10.0.0.1")), 401);
  // Over the limit the address is refused before any password is checked, even a right one.
  const Request blocked{"POST", "/duz/tvmuser/login", SignIn("host@x.org", "hostpass").dump(), "",
                        "10.0.0.1"};
  // Precheck() judges a request without handling it: a value is the refusal to send, nothing means
  // go on. It lets a request be turned away before a costly password hash.
  ASSERT_TRUE(api_->Precheck(blocked));
  EXPECT_EQ(json::parse(api_->Precheck(blocked)->body)["ntspheader"]["code"], 429);
  EXPECT_EQ(Code(Post("duz/tvmuser/login", SignIn("host@x.org", "hostpass"), "", "10.0.0.1")), 429);
  EXPECT_EQ(Code(Post("zovavir/users/setusername",
                      {{"username", "m@x.org"}, {"password", "memberpass"}, {"value", "N"}}, "", "10.0.0.1")),
            429);
  // Another address signs in.
  EXPECT_EQ(Code(Post("duz/tvmuser/login", SignIn("host@x.org", "hostpass"), "", "10.0.0.2")), 200);
  // An account tried from many addresses is slowed down, not locked: one check per pace, so
  // that its owner still gets in between a stranger's tries.
  for (int i = 0; i < 5; ++i)
    Post("duz/tvmuser/login", SignIn("m@x.org", "wrong"), "", "10.1.0." + std::to_string(i));
  // The five wrong tries came from five addresses, so no address reached its limit of 3 while the
  // account reached 5. The owner takes the one check that is free now; the next try is refused
  // with 429 and, two seconds later, is checked again and gets 401.
  EXPECT_EQ(Code(Post("duz/tvmuser/login", SignIn("m@x.org", "memberpass"), "", "10.2.0.1")), 200);
  EXPECT_EQ(Code(Post("duz/tvmuser/login", SignIn("m@x.org", "wrong"), "", "10.1.0.9")), 429);
  now_ += 2;
  EXPECT_EQ(Code(Post("duz/tvmuser/login", SignIn("m@x.org", "wrong"), "", "10.1.0.9")), 401);
  // Addresses the account never signed in from share the paced check; the one it signed in
  // from is checked at once.
  const Request paced{"POST", "/duz/tvmuser/login", SignIn("m@x.org", "memberpass").dump(), "", "10.2.0.3"};
  ASSERT_TRUE(api_->Precheck(paced));
  EXPECT_FALSE(api_->Precheck({"POST", "/duz/tvmuser/login", paced.body, "", "10.2.0.1"}));
  now_ += 2;
  EXPECT_FALSE(api_->Precheck(paced));
  EXPECT_EQ(Code(Post("duz/tvmuser/login", SignIn("m@x.org", "memberpass"), "", "10.2.0.1")), 200);
  // The blocked address is limited for requests that check a password, not for cheap ones such as
  // the version query.
  EXPECT_FALSE(api_->Precheck({"POST", "/duz/version/new", "{}", "", "10.0.0.1"}));
  // The window passes.
  now_ += 300;
  EXPECT_EQ(Code(Post("duz/tvmuser/login", SignIn("host@x.org", "hostpass"), "", "10.0.0.1")), 200);
  EXPECT_EQ(Code(Post("duz/tvmuser/login", SignIn("m@x.org", "memberpass"), "", "10.2.0.1")), 200);
}

TEST_F(ApiTest, EntryHandsOutALogonKeyBoundToTheNumberAndTheMeeting) {
  const std::string token = Login("host@x.org", "hostpass");
  const std::string code = Create(token);
  json b = Envelope(token);
  b["zovavir"] = {{"zovavirCode", code}};
  json r = Post("duz/zovavir/into", b);
  ASSERT_EQ(Code(r), 200);
  const std::string key = r["data"]["server"].value("logonKey", "");
  ASSERT_EQ(key.size(), 6u);
  std::string meeting;
  bool host = false;
  // `host` was set to false beforehand, so true must have been written by Check(). The pass is
  // looked up by the padded 11-digit number and yields the meeting it was given for.
  EXPECT_EQ(passes_.Check(PadNumber(host_), key, &meeting, "", &host), zovavir::EntryPasses::Result::kGood);
  EXPECT_EQ(meeting, code);
  EXPECT_TRUE(host) << "the meeting's host enters with a host's pass";
  EXPECT_EQ(r["data"]["user"]["password"], "");
  // A guest gets a pass of its own number.
  json g = Envelope("");
  g["ntspheader"]["name"] = "Guest";
  g["zovavir"] = {{"zovavirCode", code}};
  json gr = Post("duz/zovavir/into", g);
  ASSERT_EQ(Code(gr), 200);
  const std::string guest_number = PadNumber(gr["data"]["user"]["id"].get<int64_t>());
  EXPECT_EQ(
      passes_.Check(guest_number, gr["data"]["server"]["logonKey"].get<std::string>(), nullptr, "", &host),
      zovavir::EntryPasses::Result::kGood);
  EXPECT_FALSE(host) << "a guest's pass makes no host";
  // Nor does a signed-in member's.
  json mb = Envelope(Login("m@x.org", "memberpass"));
  mb["zovavir"] = {{"zovavirCode", code}};
  json mr = Post("duz/zovavir/into", mb);
  ASSERT_EQ(Code(mr), 200);
  // Set to true on purpose, so that the following check proves Check() writes false for a member
  // instead of leaving the variable alone.
  host = true;
  EXPECT_EQ(passes_.Check(PadNumber(member_), mr["data"]["server"].value("logonKey", ""), nullptr, "", &host),
            zovavir::EntryPasses::Result::kGood);
  EXPECT_FALSE(host);
  // A key works with its own number: the guest's key does not pass for the host, although both
  // were handed out for the same meeting.
  EXPECT_NE(passes_.Check(PadNumber(host_), gr["data"]["server"]["logonKey"].get<std::string>()),
            zovavir::EntryPasses::Result::kGood);
  // The pass remembers the address that entered: wrong passes from elsewhere do not pace the
  // log-on from there.
  json again = Post("duz/zovavir/into", b, "", "10.0.0.5");
  const std::string fresh = again["data"]["server"].value("logonKey", "");
  // Picks a key that surely differs from the real one, in the unlikely case that the real one is
  // "AAAAAA".
  const std::string wrong = fresh == "AAAAAA" ? "BBBBBB" : "AAAAAA";
  // Runs one time more than kMaxFailures, each try from another address, so the number's failures
  // exceed the limit before the right key is used from the address that entered.
  for (int i = 0; i <= zovavir::EntryPasses::kMaxFailures; ++i)
    passes_.Check(PadNumber(host_), wrong, nullptr, "10.1.0." + std::to_string(i));
  EXPECT_EQ(passes_.Check(PadNumber(host_), fresh, nullptr, "10.0.0.5"), zovavir::EntryPasses::Result::kGood);
}

TEST_F(ApiTest, GuestEntriesAreLimitedAndTheirRowsExpire) {
  ApiConfig c = config_;
  c.guestsPerAddress = 3;
  c.guestWindow = 600;
  c.guestTtl = 3600;
  api_->Reconfigure(c);
  const std::string code = Create(Login("host@x.org", "hostpass"));
  // Without this the guests would be told to wait with 304, and no row would show whether the
  // limit works.
  ASSERT_TRUE(api_->OpenMeeting(code));
  auto guest = [&](const std::string& peer) {
    json g = Envelope("");
    g["ntspheader"]["name"] = "Guest";
    g["zovavir"] = {{"zovavirCode", code}};
    return Code(Post("duz/zovavir/into", g, "", peer));
  };
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(guest("10.0.0.1"), 200);
  EXPECT_EQ(guest("10.0.0.1"), 429);
  EXPECT_EQ(guest("10.0.0.2"), 200);
  // Three guests from the first address and one from the second; the refused entry left no row
  // behind.
  EXPECT_EQ(store_->GuestCount(), 4u);
  // One hour passes both the 600-second window and the 3600-second life of the rows. The next
  // entry is thus admitted again and, since old rows are removed when a guest is created, leaves
  // just its own.
  now_ += 3600;
  EXPECT_EQ(guest("10.0.0.1"), 200);
  EXPECT_EQ(store_->GuestCount(), 1u);  // the old guests went
}

TEST_F(ApiTest, LookUpsOfUnknownCodesAreLimitedPerAddress) {
  ApiConfig c = config_;
  c.unknownCodesPerAddress = 3;
  c.unknownCodeWindow = 60;
  api_->Reconfigure(c);
  const std::string token = Login("host@x.org", "hostpass");
  const std::string code = Create(token);
  auto into = [&](const std::string& which, const std::string& peer) {
    json b = Envelope(token);
    b["zovavir"] = {{"zovavirCode", which}};
    return Code(Post("duz/zovavir/into", b, "", peer));
  };
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(into("0009999000" + std::to_string(i), "10.0.0.1"), 404);
  // The limit applies before the look-up and to signed-in users too. If the real code were still
  // answered differently, the limit would not stop a search. The window of 60 seconds then frees
  // the address.
  EXPECT_EQ(into(code, "10.0.0.1"), 429);  // guessing stops, whatever the code
  EXPECT_EQ(into(code, "10.0.0.2"), 200);
  now_ += 60;
  EXPECT_EQ(into(code, "10.0.0.1"), 200);
}

TEST_F(ApiTest, ChangingThePasswordEndsTheOtherSignIns) {
  const std::string here = Login("host@x.org", "hostpass");
  const std::string elsewhere = Login("host@x.org", "hostpass");
  ASSERT_FALSE(here.empty());
  // "token" names the session to keep. It is not what allows the change; the current password is.
  json b = {{"username", "host@x.org"}, {"password", "hostpass"}, {"value", "newpass1"}, {"token", here}};
  EXPECT_EQ(Code(Post("zovavir/users/setpwd", b)), 0);
  EXPECT_TRUE(store_->CheckToken(here, TokenKind::kSession));
  EXPECT_FALSE(store_->CheckToken(elsewhere, TokenKind::kSession));
  // Without a token of its own every sign-in ends.
  b = {{"username", "host@x.org"}, {"password", "newpass1"}, {"value", "newpass2"}};
  EXPECT_EQ(Code(Post("zovavir/users/setpwd", b)), 0);
  EXPECT_FALSE(store_->CheckToken(here, TokenKind::kSession));
}

TEST_F(ApiTest, AMeetingEndsAndCanThenBeDeleted) {
  const std::string token = Login("host@x.org", "hostpass");
  const std::string code = Create(token);
  json b = Envelope(token);
  b["zovavir"] = {{"zovavirCode", code}};
  json r = Post("duz/zovavir/into", b);
  ASSERT_EQ(Code(r), 200);
  const std::string key = r["data"]["server"]["logonKey"];
  json del = Envelope(token);
  del["zovavir"] = {{"zovavirCode", code}};
  // A running meeting cannot be deleted, so the order is to end it first. Afterwards an entry
  // gives 410 while the row exists, and once the row is gone EndMeeting() returns false.
  EXPECT_EQ(Code(Post("duz/zovavir/delete", del)), 409);  // running
  ASSERT_TRUE(api_->EndMeeting(code));
  EXPECT_EQ(store_->FindMeeting(code)->state, 2);
  // kNoPass means that there is no pass for this number any more, which is more than a wrong key:
  // ending the meeting withdrew the passes handed out for it.
  EXPECT_EQ(passes_.Check(PadNumber(host_), key), zovavir::EntryPasses::Result::kNoPass);
  EXPECT_EQ(Code(Post("duz/zovavir/into", b)), 410);
  EXPECT_EQ(Code(Post("duz/zovavir/delete", del)), 200);
  EXPECT_FALSE(store_->FindMeeting(code));
  EXPECT_FALSE(api_->EndMeeting(code));
}

TEST_F(ApiTest, ThePasswordResetMailGoesToTheMailFolder) {
  auto get = [this](const std::string& target, const std::string& peer = "") {
    return json::parse(api_->Handle({"GET", target, "", "", peer}).body);
  };
  json unknown = get("/login.do?operate=resetpwd&name=nobody%40x.org&state=1");
  EXPECT_EQ(unknown["code"], 0);
  EXPECT_TRUE(Mails().empty());
  json known = get("/login.do?operate=resetpwd&name=m%40x.org&state=1");
  EXPECT_EQ(known["code"], 0);
  EXPECT_EQ(known["msg"], unknown["msg"]);  // accounts cannot be probed
  EXPECT_NE(known["msg"].get<std::string>().find("本地邮件目录"), std::string::npos);
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("To: m@x.org"), std::string::npos);
  const auto at = mails[0].find("token=");
  ASSERT_NE(at, std::string::npos);
  // The 6 skips "token=", and 64 is the length of a clear token, the same as the login test
  // expects. A change of the token's length has to be followed here.
  const std::string token = mails[0].substr(at + 6, 64);
  // The link sets a new password once.
  const std::string signed_in = Login("m@x.org", "memberpass");
  Response set = api_->Handle(
      {"POST", "/login.do?operate=setpwd", json{{"token", token}, {"password", "fresh-pass"}}.dump(), ""});
  EXPECT_EQ(json::parse(set.body)["code"], 0);
  EXPECT_TRUE(Login("m@x.org", "memberpass").empty());
  EXPECT_FALSE(Login("m@x.org", "fresh-pass").empty());
  EXPECT_FALSE(store_->CheckToken(signed_in, TokenKind::kSession));
  // The token was used up by the first change, so code 2 is expected although the new password is
  // acceptable.
  set = api_->Handle(
      {"POST", "/login.do?operate=setpwd", json{{"token", token}, {"password", "again-pass"}}.dump(), ""});
  EXPECT_EQ(json::parse(set.body)["code"], 2);
  // Without a mail folder the answer says no mail was made.
  ApiConfig c = config_;
  c.mailDir.clear();
  api_->Reconfigure(c);
  EXPECT_NE(get("/login.do?operate=resetpwd&name=m%40x.org&state=1")["code"], 0);
}

TEST_F(ApiTest, EveryPageOfTheClientsSettingsTemplateIsServed) {
  // The installed "Settings.ini" names the server's pages on its HTTP port (8080 unless moved).
  std::ifstream in(CORVANE_SETTINGS_TEMPLATE);
  ASSERT_TRUE(in) << CORVANE_SETTINGS_TEMPLATE;
  // Group 1 is the setting's name, group 2 the port and group 3 the path. The path stops before a
  // query or fragment, and the trailing white space allowed also covers a carriage return from a
  // file with Windows line ends.
  const std::regex address(R"(^(\w+)=https?://127\.0\.0\.1:(\d+)(/[^?#\s]*)\s*$)");
  std::vector<std::string> keys;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // Lines without an address are passed over, but one that has "://" must match the pattern. An
    // address of another host or without a port therefore fails the test instead of being skipped.
    if (line.find("://") == std::string::npos) continue;
    ASSERT_TRUE(std::regex_match(line, m, address)) << line;
    keys.push_back(m[1]);
    EXPECT_EQ(m[2], "8080") << line;
    // Opened as "<page>?token=<token>" (and "&mc=<code>" for an arranged meeting).
    const Response page = api_->Handle({"GET", m[3].str() + "?token=x&mc=1", "", ""});
    EXPECT_EQ(page.status, 200) << line;
    EXPECT_EQ(page.contentType.rfind("text/html", 0), 0u) << line;
    EXPECT_NE(page.body.find("<html>"), std::string::npos) << line;
  }
  // Compares names and order exactly, so a page added to the template has to be added here too. It
  // also catches a template in which no address was found, where the loop would have checked
  // nothing.
  EXPECT_EQ(keys, (std::vector<std::string>{"ZovavirArrange", "UserPhoto"}));
}

TEST_F(ApiTest, AccountSettingsPageReadsTheSignedInAccount) {
  const std::string token = Login("host@x.org", "hostpass");
  ASSERT_FALSE(token.empty());
  auto get = [this](const std::string& target) {
    Response r = api_->Handle({"GET", target, "", ""});
    return json::parse(r.body, nullptr, false);
  };
  json p = get("/user/profile?token=" + token);
  EXPECT_EQ(p["code"], 0);
  EXPECT_EQ(p["username"], "host@x.org");
  EXPECT_EQ(p["name"], "Host");
  EXPECT_EQ(p["number"].get<std::string>().size(), 11u);
  // The number is the account's id with zeros in front; stoll reads it as decimal and drops them.
  EXPECT_EQ(std::stoll(p["number"].get<std::string>()), host_);
  EXPECT_EQ(p["avatar"], "");
  for (const std::string& target : {"/user/profile", "/user/profile?token=", "/user/profile?token=nope"})
    EXPECT_EQ(get(target)["code"], 401) << target;
  // The page's forms use the account paths, which check the current password.
  json rename = Post("zovavir/users/setusername",
                     {{"username", "host@x.org"}, {"password", "hostpass"}, {"value", "新名"}});
  EXPECT_EQ(Code(rename), 0);
  EXPECT_EQ(get("/user/profile?token=" + token)["name"], "新名");
}

}  // namespace

namespace {

// ---- hostile input --------------------------------------------------------------------------

std::string Nested(size_t depth, const std::string& inner = "1") {
  // Depth 3 gives "[[[1]]]". Building the text by hand avoids making a JSON value of that depth in
  // the test itself.
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST_F(ApiTest, PlannedMembersMustBeAFlatListOfIds) {
  const std::string host = Login("host@x.org", "hostpass");
  // The bodies are put together as text so that `uids` goes in exactly as written. This head
  // leaves two objects open, which is why add() ends with "}}".
  const std::string head = R"({"ntspheader":{"token":")" + host + R"("},"zovavir":{"title":"T","uids":)";
  auto add = [&](const std::string& uids) {
    Response r = api_->Handle({"POST", "/duz/zovavir/add", head + uids + "}}", ""});
    return json::parse(r.body, nullptr, false)["ntspheader"].value("code", -1);
  };
  auto save = [&](const std::string& uids) {
    Response r = api_->Handle({"POST", "/arrange/save",
                               R"({"token":")" + host + R"(","mc":"","title":"P","uids":)" + uids + "}", ""});
    return json::parse(r.body, nullptr, false).value("code", -1);
  };
  const std::string deep = Nested(100000);  // a 200 KB body that once overflowed the stack
  const std::string member = std::to_string(member_);
  // Each list goes through both ways of planning: the client's request, where 200 is success, and
  // the page's, where it is 0. The "nested text" row matters because the client may send the list
  // as a string, which is then parsed in turn and needs the same depth check.
  struct Case {
    const char* what;
    std::string uids;
    int add, save;
  } cases[] = {
      {"deeply nested", deep, 400, 400},
      {"deeply nested text", json(deep).dump(), 400, 400},
      {"nested a little", "[[" + member + "]]", 400, 400},
      {"an object among the ids", "[" + member + ",{\"id\":1}]", 400, 400},
      {"no list", "{\"a\":1}", 400, 400},
      {"too many",
       "[" +
           [] {
             // One entry and 500 more make 501, one above the 500 that are accepted.
             std::string l = "1";
             for (int i = 0; i < 500; ++i)
               l += ",1";
             return l;
           }() +
           "]",
       400, 400},
      {"numbers and their text", "[" + member + ",\"" + PadNumber(member_) + "\"]", 200, 0},
      {"the client's empty text", "\"[]\"", 200, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(add(c.uids), c.add) << c.what;
    EXPECT_EQ(save(c.uids), c.save) << c.what;
  }
  // The good plans name the member once each.
  auto plans = store_->MeetingsOf(member_);
  // Two plans, one from each way, for the row that names the member as a number and as padded
  // text. Both forms lead to the same account, hence one planned row. The row with the empty text
  // planned nobody.
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(store_->PlanMembers(plans[0].id).size(), 1u);
  // Deep nesting anywhere in a body is refused before it is parsed.
  Response r = api_->Handle({"POST", "/duz/zovavir/ms", "{\"a\":" + deep + "}", ""});
  EXPECT_EQ(json::parse(r.body)["ntspheader"]["code"], 400);
  // An ordinary request right after the deep ones shows that the API still answers normally.
  EXPECT_EQ(Code(Post("duz/zovavir/ms", Envelope(host))), 200);
}

TEST_F(ApiTest, GrowthFromOneAddressOrAccountIsBounded) {
  ApiConfig c = config_;
  c.registrationsPerAddress = 2;
  c.meetingsPerAccount = 3;
  c.meetingsPerAddress = 4;
  c.plannedIntoPerInviter = 2;
  c.planRowsPerAccount = 3;
  api_->Reconfigure(c);
  auto reg = [&](int i, const std::string& peer) {
    return json::parse(api_->Handle({"POST", "/login.do?operate=register",
                                     json{{"name", "u" + std::to_string(i) + "@x.org"},
                                          {"nickname", "U"},
                                          {"password", "secret1"}}
                                         .dump(),
                                     "", peer})
                           .body)["code"]
        .get<int>();
  };
  EXPECT_EQ(reg(1, "10.0.0.1"), 0);
  EXPECT_EQ(reg(2, "10.0.0.1"), 0);
  EXPECT_EQ(reg(3, "10.0.0.1"), 4);
  // The name refused a moment ago is free, so the limit was applied before an account was made.
  EXPECT_EQ(reg(3, "10.0.0.2"), 0);

  const std::string host = Login("host@x.org", "hostpass");
  auto create = [&](const std::string& peer, const json& uids, const std::string& token = "") {
    json b = Envelope(token.empty() ? host : token);
    b["zovavir"] = {{"title", "T"}, {"uids", uids}};
    return Code(Post("duz/zovavir/add", b, "", peer));
  };
  // One person is planned into others' meetings a bounded number of times a day.
  EXPECT_EQ(create("10.0.0.1", {member_}), 200);
  EXPECT_EQ(create("10.0.0.1", {member_}), 200);
  EXPECT_EQ(create("10.0.0.1", {member_}), 429);
  EXPECT_EQ(store_->MeetingsOf(member_).size(), 2u);
  // After an hour the inviter's count still holds, since it runs by the day. The counts of
  // meetings and planned rows below have started anew by then: otherwise the two meetings above
  // would leave room for one more under the limit of 3.
  now_ += 3600;
  EXPECT_EQ(create("10.0.0.1", {member_}), 429);
  // Planned-member rows per account (repeated ids count once), then meetings per account, then
  // per address.
  std::vector<int64_t> o;
  for (int i = 0; i < 4; ++i)
    o.push_back(store_->CreateUser("o" + std::to_string(i) + "@x.org", "otherpass", "O"));
  // The repeated id makes one row. Three more would be 4 and are refused against a limit of 3; two
  // more make exactly 3 and pass. The refused request adds nothing to the count.
  EXPECT_EQ(create("10.0.0.1", {o[0], o[0]}), 200);
  EXPECT_EQ(create("10.0.0.1", {o[1], o[2], o[3]}), 429);
  EXPECT_EQ(create("10.0.0.1", {o[1], o[2]}), 200);
  EXPECT_EQ(create("10.0.0.1", json::array()), 200);
  EXPECT_EQ(create("10.0.0.1", json::array()), 429);
  store_->CreateUser("h2@x.org", "h2pass", "H2", true);
  const std::string h2 = Login("h2@x.org", "h2pass");
  EXPECT_EQ(create("10.0.0.1", json::array(), h2), 200);
  EXPECT_EQ(create("10.0.0.1", json::array(), h2), 429);
  EXPECT_EQ(create("10.0.0.2", json::array(), h2), 200);
}

// A stranger who plans someone into meeting after meeting uses up only his own count: the
// person's other inviters still plan her in.
TEST_F(ApiTest, PlantingAPersonDoesNotBlockHerOtherInviters) {
  ApiConfig c = config_;
  c.plannedIntoPerInviter = 3;
  api_->Reconfigure(c);
  store_->CreateUser("stranger@x.org", "strangerpass", "S", true);
  const std::string stranger = Login("stranger@x.org", "strangerpass");
  const std::string host = Login("host@x.org", "hostpass");
  auto plan = [&](const std::string& token) {
    json b = Envelope(token);
    b["zovavir"] = {{"title", "T"}, {"uids", {member_}}};
    return Code(Post("duz/zovavir/add", b));
  };
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(plan(stranger), 200) << i;
  EXPECT_EQ(plan(stranger), 429);
  EXPECT_EQ(plan(host), 200);
  EXPECT_EQ(store_->MeetingsOf(member_).size(), 4u);
  // The day passes for the stranger too.
  now_ += 24 * 3600;
  // A fresh sign-in is needed as well, because the session from the day before ended after twelve
  // hours.
  EXPECT_EQ(plan(Login("stranger@x.org", "strangerpass")), 200);
}

TEST_F(ApiTest, DeleteAnswersCountAsCodeLookUps) {
  ApiConfig c = config_;
  c.unknownCodesPerAddress = 3;
  api_->Reconfigure(c);
  const std::string host = Login("host@x.org", "hostpass");
  const std::string code = Create(host);
  const std::string member = Login("m@x.org", "memberpass");
  auto del = [&](const std::string& which, const std::string& peer) {
    json b = Envelope(member);
    b["zovavir"] = {{"zovavirCode", which}};
    return Code(Post("duz/zovavir/delete", b, "", peer));
  };
  // The member may not delete the host's meeting, and 403 admits that the code exists. This answer
  // does not use up the allowance: three unknown codes still get 404 after it.
  EXPECT_EQ(del(code, "10.0.0.1"), 403);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(del("0009999000" + std::to_string(i), "10.0.0.1"), 404);
  EXPECT_EQ(del(code, "10.0.0.1"), 429);  // the existing code is no longer told apart
  EXPECT_EQ(del(code, "10.0.0.2"), 403);
}

TEST_F(ApiTest, AvatarsMustDecodeAsPicturesOfSaneSize) {
  const std::string jpeg = GrayJpeg(32, 24);
  const std::string png = GrayPng(20, 30);
  // Most limits are tried from both sides: the last size or scan count accepted and the first one
  // refused. 4096 columns by kMaxAvatarPixels / 4096 rows stay within the pixel bound, and one
  // more row goes over it. The short and cut files begin like real pictures, so looking at the
  // first bytes would not be enough.
  struct Case {
    const char* what;
    std::string bytes;
    bool kept;
  } cases[] = {
      {"a JPEG", jpeg, true},
      {"a PNG", png, true},
      {"the PNG signature alone", std::string("\x89PNG\r\n\x1a\n", 8), false},
      {"a JPEG start alone", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), false},
      {"a JPEG cut short", jpeg.substr(0, jpeg.size() / 2), false},
      {"a PNG cut short", png.substr(0, png.size() - 20), false},
      {"a PNG too wide", GrayPng(zovavir::http::kMaxAvatarSide + 1, 1), false},
      {"a PNG of the most pixels decoded", GrayPng(4096, zovavir::http::kMaxAvatarPixels / 4096), true},
      {"a PNG of more pixels", GrayPng(4096, zovavir::http::kMaxAvatarPixels / 4096 + 1), false},
      {"a progressive JPEG", GrayJpeg(32, 24, TJFLAG_PROGRESSIVE), true},
      {"a JPEG of the most scans", corvane_testing::ManyScanJpeg(64, 48, corvane::kMaxJpegScans), true},
      {"a JPEG of one scan more", corvane_testing::ManyScanJpeg(64, 48, corvane::kMaxJpegScans + 1), false},
      {"a JPEG of thousands of scans", corvane_testing::ManyScanJpeg(64, 48, 5000), false},
  };
  const std::string token = Login("m@x.org", "memberpass");
  const int64_t id = store_->FindUserByName("m@x.org")->id;
  // What is kept of a JPEG is one sequential scan of the same size, whatever was sent.
  auto kept_plain = [&](const std::string& sent, const char* what) {
    const std::string kept = store_->Avatar(id).value_or("");
    // PNG files are left out here: the comparison below reads JPEG headers. The texts passed in
    // must not be empty, which holds for the rows that are kept.
    if (sent[0] != '\xFF') return;
    const corvane::JpegShape in = corvane::ReadJpegShape(sent.data(), sent.size(), 1 << 20);
    const corvane::JpegShape out = corvane::ReadJpegShape(kept.data(), kept.size(), 1 << 20);
    EXPECT_TRUE(out.Sequential() && out.complete) << what << ": " << out.scans << " scans";
    EXPECT_EQ(out.width, in.width) << what;
    EXPECT_EQ(out.height, in.height) << what;
  };
  // Both upload paths take each picture, one by token with 200 or 400 and one by password with 0
  // or 2. What was stored is inspected after each, so neither path can skip the conversion.
  for (const auto& c : cases) {
    json b = Envelope(token);
    b["imgbase64Str"] = Base64(c.bytes);
    EXPECT_EQ(Code(Post("duz/upload/imgUpload", b)), c.kept ? 200 : 400) << c.what;
    if (c.kept) kept_plain(c.bytes, c.what);
    json flat = {{"username", "m@x.org"}, {"password", "memberpass"}, {"value", Base64(c.bytes)}};
    EXPECT_EQ(Code(Post("zovavir/users/changeheader", flat)), c.kept ? 0 : 2) << c.what;
    if (c.kept) kept_plain(c.bytes, c.what);
  }
  // The pixel bound holds for JPEG too, whatever the file's size.
  EXPECT_FALSE(AvatarToKeep(GrayJpeg(4096, zovavir::http::kMaxAvatarPixels / 4096 + 1)));
}

TEST_F(ApiTest, BodiesAreReadUpToTheDepthLimitAndRefusedPastIt) {
  const std::string host = Login("host@x.org", "hostpass");
  // The envelope object is one level: the value below adds the rest.
  auto list = [&](int depth, const std::string& extra = "") {
    // With the object as level one, depth - 1 arrays make exactly `depth` levels. `extra` adds
    // more text behind them; its last use holds an escaped quote, after which the brackets are
    // still inside the string, so the depth count has to follow escapes.
    const std::string body = R"({"ntspheader":{"token":")" + host + R"("},"a":)" +
                             Nested(static_cast<size_t>(depth - 1)) + extra + "}";
    return json::parse(api_->Handle({"POST", "/duz/zovavir/ms", body, ""}).body)["ntspheader"].value("code",
                                                                                                     -1);
  };
  EXPECT_EQ(list(zovavir::http::kMaxJsonDepth), 200);
  EXPECT_EQ(list(zovavir::http::kMaxJsonDepth + 1), 400);
  // Brackets inside texts are no nesting.
  EXPECT_EQ(list(zovavir::http::kMaxJsonDepth, R"(,"b":"[[[[[[[[[[{{{{{{{{{{\"[[[[")"), 200);
}

// Names and titles go into other members' lists and windows as they are: well-formed UTF-8
// without controls, separators or bidirectional overrides; other scripts and symbols are fine.
TEST_F(ApiTest, NamesAndTitlesMustBeCleanUtf8) {
  const std::string host = Login("host@x.org", "hostpass");
  // Some literals are split before the "B" because a hex escape takes in all hex digits that
  // follow: "\x85B" would be read as one number too large for a char.
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"Chinese", "项目周会", true},
      {"accents and a symbol", "Réunion ✓ 😀", true},
      {"a left-to-right mark", "A\u200EB", true},
      {"a C1 control (NEL)",
       "A\xC2\x85"
       "B",
       false},
      {"the last C1 control",
       "A\xC2\x9F"
       "B",
       false},
      {"DEL",
       "A\x7F"
       "B",
       false},
      {"a line separator", "A\u2028B", false},
      {"a paragraph separator", "A\u2029B", false},
      {"a right-to-left override", "A\u202EB", false},
      {"a left-to-right embedding", "A\u202AB", false},
      {"a first-strong isolate", "A\u2068B", false},
      {"a pop directional isolate", "A\u2069B", false},
      {"a stray continuation byte",
       "A\x80"
       "B",
       false},
      {"an overlong slash",
       "A\xC0\xAF"
       "B",
       false},
      {"a surrogate",
       "A\xED\xA0\x80"
       "B",
       false},
      {"beyond U+10FFFF", "A\xF4\x90\x80\x80", false},
      {"a sequence cut short", "A\xE9\xA1", false},
      {"Latin-1 bytes", "Caf\xE9", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string mail = "u" + std::to_string(n++) + "@x.org";
    // Registration through the query: escapes decode to any bytes at all.
    std::string escaped;
    // Each byte becomes a percent sign and two digits, so 0xC3 gives "%C3"; with the closing zero
    // that fills the 4 characters of `hex`. Reading as unsigned char keeps bytes above 0x7F from
    // turning negative and printing more digits.
    for (unsigned char ch : c.text) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      escaped += hex;
    }
    // Each registration comes from an address of its own, so that a limit per address cannot be
    // what refuses it. `n` was already raised above: the first case is "u0" from 10.9.0.1.
    const json reg = json::parse(api_->Handle({"GET",
                                               "/login.do?operate=register&name=" + mail +
                                                   "&nickname=" + escaped + "&password=secret1",
                                               "", "", "10.9.0." + std::to_string(n)})
                                     .body);
    EXPECT_EQ(reg["code"], c.ok ? 0 : 1) << c.what;
    EXPECT_EQ(store_->FindUserByName(mail).has_value(), c.ok) << c.what;
    // Titles and renames come in JSON, which carries only UTF-8: the rest is tested here.
    json add = Envelope(host);
    add["zovavir"] = {{"title", c.text}};
    std::string body;
    try {
      // dump() throws on text that is not valid UTF-8. Those rows end here, having been tested
      // through the query; the well-formed ones, allowed or not, go on to the title and the
      // rename.
      body = add.dump();
    } catch (const json::exception&) {
      continue;
    }
    Response r = api_->Handle({"POST", "/duz/zovavir/add", body, "", ""});
    EXPECT_EQ(json::parse(r.body)["ntspheader"]["code"], c.ok ? 200 : 400) << c.what;
    EXPECT_EQ(Code(Post("zovavir/users/setusername",
                        {{"username", "m@x.org"}, {"password", "memberpass"}, {"value", c.text}})),
              c.ok ? 0 : 2)
        << c.what;
  }
}

TEST_F(ApiTest, ControlCharactersAreRefusedInNamesAndTitles) {
  const std::string host = Login("host@x.org", "hostpass");
  // The length is given because a string built from the literal alone would stop at the zero and
  // be just "A". In JSON it travels as an escape, so the body itself stays valid.
  const std::string nul("A\0B", 3);
  json add = Envelope(host);
  add["zovavir"] = {{"title", nul}};
  EXPECT_EQ(Code(Post("duz/zovavir/add", add)), 400);
  add["zovavir"] = {{"title", "Line\nbreak"}};
  EXPECT_EQ(Code(Post("duz/zovavir/add", add)), 400);
  EXPECT_EQ(Code(Post("zovavir/users/setusername",
                      {{"username", "m@x.org"}, {"password", "memberpass"}, {"value", nul}})),
            2);
  // The refused rename left the old name in place.
  EXPECT_EQ(store_->FindUser(member_)->name, "Member");
  const json reg = json::parse(
      api_->Handle({"POST", "/login.do?operate=register",
                    json{{"name", "n@x.org"}, {"nickname", nul}, {"password", "secret1"}}.dump(), ""})
          .body);
  EXPECT_EQ(reg["code"], 1);
  EXPECT_FALSE(store_->FindUserByName("n@x.org"));
  const std::string code = Create(host);
  // The meeting has to be open, otherwise the guest might be answered 304 and the check of the
  // name would not be seen.
  ASSERT_TRUE(api_->OpenMeeting(code));
  json guest = Envelope("");
  guest["ntspheader"]["name"] = nul;
  guest["zovavir"] = {{"zovavirCode", code}};
  EXPECT_EQ(Code(Post("duz/zovavir/into", guest)), 400);
  // Names in other scripts are fine.
  add["zovavir"] = {{"title", "项目周会"}};
  EXPECT_EQ(Code(Post("duz/zovavir/add", add)), 200);
}

TEST_F(ApiTest, APasswordChangeVoidsTheEntryPassesHandedOutBefore) {
  const std::string token = Login("host@x.org", "hostpass");
  const std::string code = Create(token);
  json b = Envelope(token);
  b["zovavir"] = {{"zovavirCode", code}};
  const std::string key = Post("duz/zovavir/into", b)["data"]["server"]["logonKey"];
  ASSERT_EQ(passes_.Check(PadNumber(host_), key), zovavir::EntryPasses::Result::kGood);
  // The request names its own session, which would keep the sign-in alive. The entry pass is
  // withdrawn all the same, and a new entry is needed to get another one.
  json change = {
      {"username", "host@x.org"}, {"password", "hostpass"}, {"value", "newpass1"}, {"token", token}};
  ASSERT_EQ(Code(Post("zovavir/users/setpwd", change)), 0);
  EXPECT_EQ(passes_.Check(PadNumber(host_), key), zovavir::EntryPasses::Result::kNoPass);
}

// A running meeting whose time is over ends once nobody holds its room: one opened over HTTP
// that nobody entered does not run for ever; one whose members are still in goes on.
TEST_F(ApiTest, MeetingsOverAndEmptyEndByTime) {
  const std::string token = Login("host@x.org", "hostpass");
  // The clock counts seconds and meeting times are milliseconds, so 60000 is one minute and
  // 3600000 one hour from now.
  const int64_t now_ms = now_ * 1000;
  const std::string empty = Create(token, {{"startTime", now_ms}, {"endTime", now_ms + 60000}});
  const std::string held = Create(token, {{"startTime", now_ms}, {"endTime", now_ms + 60000}});
  const std::string later = Create(token, {{"startTime", now_ms}, {"endTime", now_ms + 3600000}});
  for (const auto& code : {empty, held, later})
    ASSERT_TRUE(api_->OpenMeeting(code));
  // Tells the API which rooms are still occupied. Of the two meetings that are over after 61
  // seconds, `held` is spared by this answer and `empty` is ended, so the count is 1.
  auto in_use = [&](const std::string& code) { return code == held; };
  EXPECT_EQ(api_->EndOverdueMeetings(in_use), 0);  // none is over yet
  now_ += 61;
  EXPECT_EQ(api_->EndOverdueMeetings(in_use), 1);
  EXPECT_EQ(store_->FindMeeting(empty)->state, 2);
  EXPECT_EQ(store_->FindMeeting(held)->state, 1);
  EXPECT_EQ(store_->FindMeeting(later)->state, 1);
  now_ += 3600;
  // Without a function no room counts as occupied. By now 3661 seconds have passed, so `later` is
  // over too and ends together with `held`; `empty` had already ended and is not counted again.
  EXPECT_EQ(api_->EndOverdueMeetings(nullptr), 2);
  EXPECT_EQ(store_->FindMeeting(held)->state, 2);
}

}  // namespace
