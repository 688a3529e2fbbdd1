// Feeds one reply body to every reader the client applies to the server's replies.
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ServerReplies.h"

// Parses the input as JSON and hands its parts to the readers one after another, with one z
// collecting what the zovavir, user and server readers write. Reader results are dropped; beyond
// crashes, the one property checked is that the push URL slots are terminated.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QGuiApplication* app = [] {
    // Qt picks its platform plugin during construction, so this must come first; offscreen needs
    // no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "http_reply_fuzz";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)));
  if (!doc.isObject()) return 0;
  const QJsonObject reply = doc.object();
  bool present = false;
  ServerReplies::HeaderCode(reply, &present);
  ServerReplies::HeaderMsg(reply);
  // A missing or non-object member becomes an empty object, so the readers below still run.
  const QJsonObject d = reply.value("data").toObject();
  UserInfo user;
  QByteArray header;
  ServerReplies::ReadSignedInUser(d.value("user").toObject(), &user, &header);
  ZovavirInfo z;
  ServerReplies::ReadZovavir(d.value("zovavir").toObject(), &z);
  ServerReplies::ReadZovavirUser(d.value("user").toObject(), &z);
  ServerReplies::ReadServer(d.value("server").toObject(), &z.server);
  ServerReplies::ValidPort(z.server.port);
  for (int i = 0; i < kPushUrlSlots; ++i)
    if (std::memchr(z.pushUrls[i], 0, kPushUrlBytes) == nullptr) std::abort();  // every slot ends in a zero
  VersionInfo v;
  ServerReplies::ReadVersion(reply.value("version").toObject(), &v);
  for (const auto& e : reply.value("list").toArray())
    ServerReplies::Text(e.toObject().value("zovavirCode"));
  ServerReplies::Integer(reply.value("code"), 0);
  return 0;
}
