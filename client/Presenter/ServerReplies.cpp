/*
 * Turns loosely typed JSON members into the client's plain records. The record readers build on
 * the small converters Text, Integer and Flag, so an unusable member becomes a default value
 * instead of an error, and a caller cannot tell it from a real 0 or empty text. The readers write
 * into a record the caller owns. For one meeting record ReadZovavir has to run before
 * ReadZovavirUser, which compares the user's number with the compereId stored by the first.
 */
#include "ServerReplies.h"

#include <cstring>

#include "MeetingCodes.h"

namespace ServerReplies {

// Only a whole number becomes text: 12.0 gives "12", while 12.5 gives empty text. The bounds lie
// near 2^53, up to which a double holds every whole number exactly.
QString Text(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isDouble()) {
    const double d = v.toDouble();
    // The range first: casting a number beyond 64 bits is undefined.
    if (d > -9.0e15 && d < 9.0e15 && d == static_cast<double>(static_cast<qint64>(d)))
      return QString::number(static_cast<qint64>(d));
  }
  return QString();
}

// A JSON number loses its fraction (12.7 gives 12), but the text "12.7" does not parse and gives
// the fallback. NaN fails both range comparisons and so gives the fallback too.
qint64 Integer(const QJsonValue& v, qint64 fallback) {
  if (v.isDouble()) {
    const double d = v.toDouble();
    return (d > -9.0e18 && d < 9.0e18) ? static_cast<qint64>(d) : fallback;
  }
  if (v.isString()) {
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? n : fallback;
  }
  if (v.isBool()) return v.toBool() ? 1 : 0;
  return fallback;
}

bool Flag(const QJsonValue& v) {
  if (v.isBool()) return v.toBool();
  if (v.isDouble()) return v.toDouble() != 0;
  // The match is exact: "TRUE" or "1 " reads as false.
  if (v.isString()) return v.toString() == "1" || v.toString() == "true";
  return false;
}

QString PadNumber(const QString& digits) {
  return corvane::meeting::RoomIdOf(digits);
}

QString PadNumber(qint64 id) {
  return PadNumber(QString::number(id));
}

// Returns 0 both for a code of 0 and for a missing header, so a caller that must tell them apart
// has to pass `present`.
int HeaderCode(const QJsonObject& reply, bool* present) {
  const QJsonValue h = reply.value("ntspheader");
  if (present) *present = h.isObject();
  if (!h.isObject()) return 0;
  return static_cast<int>(Integer(h.toObject().value("code"), 0));
}

QString HeaderMsg(const QJsonObject& reply) {
  return Text(reply.value("ntspheader").toObject().value("msg"));
}

// A value outside 32 bits reads as 0 instead of wrapping: 4294967297 gives 0, not 1.
static int Int32(const QJsonValue& v) {
  const qint64 n = Integer(v, 0);
  return (n >= INT32_MIN && n <= INT32_MAX) ? static_cast<int>(n) : 0;
}

// Username, password and token are not touched here and keep what `out` held before.
void ReadSignedInUser(const QJsonObject& user, UserInfo* out, QByteArray* headerBytes) {
  out->number = PadNumber(Integer(user.value("id"), 0));
  out->name = Text(user.value("name"));
  out->companyId = QString::number(Integer(user.value("companyId"), 0));
  out->createPerm = Flag(user.value("createPerm"));
  // The push right is the presence of the member, not a text search of the object.
  out->pushRight = user.contains("pushAddress");
  out->expansion1 = Text(user.value("expansion1"));
  out->privacyPerm = Flag(user.value("privacyPerm"));
  // A missing header decodes to an empty array, so the caller's buffer is overwritten either way.
  if (headerBytes) *headerBytes = QByteArray::fromBase64(Text(user.value("header")).toLatin1());
}

int FillPushUrls(const QString& addresses, char (*urls)[kPushUrlBytes]) {
  // The size is spelled out as the full array type because `urls` is only a pointer to the first
  // slot here. Clearing all 2048 bytes first also supplies the terminating zero of each copied
  // address and removes those of an earlier meeting.
  std::memset(urls, 0, sizeof(char[kPushUrlSlots][kPushUrlBytes]));
  const QStringList parts = addresses.split(',');
  int count = 0;
  for (int i = 0; i < kPushUrlSlots && i < parts.size(); ++i) {
    if (parts[i].isEmpty()) continue;
    const QByteArray bytes = parts[i].toLatin1();
    // A slot holds at most 255 bytes before its terminating zero.
    const int n = qMin(bytes.size(), kPushUrlBytes - 1);
    std::memcpy(urls[i], bytes.constData(), static_cast<size_t>(n));
    ++count;
  }
  return count;
}

void ReadZovavir(const QJsonObject& z, ZovavirInfo* out) {
  out->id = Int32(z.value("id"));
  out->startTime = Integer(z.value("startTime"), 0);
  out->endTime = Integer(z.value("endTime"), 0);
  out->title = Text(z.value("title"));
  out->loginManner = Int32(z.value("loginManner"));
  out->compereId = PadNumber(Integer(z.value("compereId"), 0));
  out->autoConnection = Flag(z.value("autoConnection"));
  out->lockBoard = Flag(z.value("lockBoard"));
  out->mediaType = Int32(z.value("mediaType"));
  out->frame = Text(z.value("frame"));
  out->pushFlow = Flag(z.value("pushFlow"));
  // The record may be reused, so without push the old addresses and their count are cleared as
  // well.
  if (out->pushFlow) {
    out->urlCount = FillPushUrls(Text(z.value("pushAddress")), out->pushUrls);
  } else {
    out->urlCount = 0;
    std::memset(out->pushUrls, 0, sizeof out->pushUrls);
  }
  out->traces = Flag(z.value("traces"));
  out->zovavirCode = Text(z.value("zovavirCode"));
  out->roomId = Int32(z.value("roomId"));
  out->vipZovavir = Flag(z.value("vipZovavir"));
}

void ReadZovavirUser(const QJsonObject& u, ZovavirInfo* out) {
  out->user.companyId = QString::number(Integer(u.value("companyId"), 0));
  out->user.createPerm = Flag(u.value("createPerm"));
  out->user.number = PadNumber(Integer(u.value("id"), 0));
  // Both sides are in the padded form, so plain text comparison is enough.
  out->user.isCompere = out->user.number == out->compereId;
  out->user.name = Text(u.value("name"));
  out->user.password = Text(u.value("password"));
  out->user.username = Text(u.value("username"));
}

void ReadServer(const QJsonObject& s, ServerInfo* out) {
  out->id = QString::number(Integer(s.value("id"), 0));
  out->conCount = Flag(s.value("conCount"));
  out->isPrivate = Flag(s.value("isPrivate"));
  out->parsingAddress = Text(s.value("parsingAddress"));
  out->host = Text(s.value("host"));
  out->port = Text(s.value("port"));
  // It must fit the SDK's 6-byte logon password; anything else is not taken.
  const QString key = Text(s.value("logonKey"));
  // The key is taken whole or not at all: "ab12cd" is kept, while seven characters, or "ab-1" with
  // its hyphen, leave the field empty. Cutting it short would only produce a different credential.
  bool fits = key.size() <= 6;
  for (const QChar c : key)
    fits = fits && c.unicode() < 128 && c.isLetterOrNumber();
  out->logonKey = fits ? key : QString();
}

void ReadVersion(const QJsonObject& v, VersionInfo* out) {
  out->address = Text(v.value("address"));
  out->appVersion = Int32(v.value("appVersion"));
  out->coerceUpdate = Flag(v.value("coerceUpdate"));
  out->id = Int32(v.value("id"));
  out->type = Text(v.value("type"));
  out->updateExplain = Text(v.value("updateExplain"));
  out->updateTime = Int32(v.value("updateTime"));
  out->versionIdentifier = Int32(v.value("versionIdentifier"));
}

// Blanks around the number are tolerated here, but the caller's text is not changed: " 8080 "
// passes and still has its blanks. "0", "65536" and empty text are refused.
bool ValidPort(const QString& port) {
  bool ok = false;
  const int n = port.trimmed().toInt(&ok);
  return ok && n > 0 && n < 65536;
}

}  // namespace ServerReplies
