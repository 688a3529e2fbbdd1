#include "LogRedact.h"

#include <QRegularExpression>
#include <cstdio>

namespace corvane {
namespace {

// Keys whose values are secrets wherever they appear: sign-in tokens, passwords, the meeting
// entry pass ("logonKey") and the log-on serial that carries it ("sn").
const char* const kSecretKeys = "token|access_token|password|passwd|pwd|newpassword|oldpassword|logonkey|sn";

void RedactingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QString line = qFormatLogMessage(type, context, RedactSecrets(message));
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stderr);
  if (type == QtFatalMsg) std::abort();
}

}  // namespace

QString RedactSecrets(const QString& text) {
  static const QRegularExpression query(QStringLiteral("([?&;]\\s*(?:%1)=)[^&#;\\s\"'<>]*").arg(kSecretKeys),
                                        QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression json(
      QStringLiteral("(\"(?:%1)\"\\s*:\\s*\")(?:[^\"\\\\]|\\\\.)*").arg(kSecretKeys),
      QRegularExpression::CaseInsensitiveOption);
  QString out = text;
  out.replace(query, QStringLiteral("\\1***"));
  out.replace(json, QStringLiteral("\\1***"));
  return out;
}

void InstallRedactingMessageHandler() {
  qInstallMessageHandler(&RedactingHandler);
}

}  // namespace corvane
