// Readers of the meeting server's JSON replies. Servers differ in the JSON types they send, so
// every reader is lenient: numbers may come as decimal text and texts as numbers, flags as
// true/false or 1/0. A missing or unusable member reads as 0, false or empty text.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "ServerRecords.h"

namespace ServerReplies {

// Text of a string, or the decimal text of a whole number; empty otherwise.
QString Text(const QJsonValue& v);
// A whole number from a number or decimal text; `fallback` otherwise.
qint64 Integer(const QJsonValue& v, qint64 fallback = 0);
// true/false, a number other than 0, or the texts "1" and "true".
bool Flag(const QJsonValue& v);

// The 11-digit number form: eleven "0" in front of the decimal text, the last 11 kept.
QString PadNumber(const QString& digits);
QString PadNumber(qint64 id);

// "ntspheader"."code" when the reply has an "ntspheader" object (else *present is false).
int HeaderCode(const QJsonObject& reply, bool* present);
QString HeaderMsg(const QJsonObject& reply);

// The sign-in reply's "data"."user" into `user` (number, name, companyId, createPerm,
// pushRight, expansion1, privacyPerm); the decoded "header" bytes go to `headerBytes`.
void ReadSignedInUser(const QJsonObject& user, UserInfo* out, QByteArray* headerBytes);
// "data"."zovavir" of the entry reply (push addresses included).
void ReadZovavir(const QJsonObject& z, ZovavirInfo* out);
// "data"."user" of the entry reply into the meeting's copy; isCompere from out->compereId.
void ReadZovavirUser(const QJsonObject& u, ZovavirInfo* out);
void ReadServer(const QJsonObject& s, ServerInfo* out);
void ReadVersion(const QJsonObject& v, VersionInfo* out);

// Splits "pushAddress" into the eight urls; returns the number of non-empty parts.
int FillPushUrls(const QString& addresses, char (*urls)[kPushUrlBytes]);

// A server port as text: accepted when it is a number in 1..65535 (string or number).
bool ValidPort(const QString& port);

}  // namespace ServerReplies
