// Secrets in Qt's messages: the masking of secret keys' values, and the process-wide handler that
// applies it to every message before it reaches standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryFile>
#include <QtGlobal>

#include "LogRedact.h"

namespace {

// The masked value runs up to the next &, # or closing quote, and an escaped quote inside a JSON
// string does not end it. Keys match in any case (Token), but tokens=3 and zovavirCode must come
// back unchanged.
TEST(LogRedact, SecretValuesAreMaskedAndTheRestKept) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"http://h:8080/plan.html?token=ab12cd&code=123:4: Uncaught TypeError",
       "http://h:8080/plan.html?token=***&code=123:4: Uncaught TypeError"},
      {"GET /a?code=1&Token=x%2By#top", "GET /a?code=1&Token=***#top"},
      {"login.do?username=bob&password=s3cret", "login.do?username=bob&password=***"},
      {"{\"ntspheader\":{\"token\":\"t-1\\\"x\",\"name\":\"n\"}}",
       "{\"ntspheader\":{\"token\":\"***\",\"name\":\"n\"}}"},
      {"\"logonKey\": \"d0w3Eg\"", "\"logonKey\": \"***\""},
      {"ws://h:8082/duz/websocket?zovavirCode=12345678", "ws://h:8082/duz/websocket?zovavirCode=12345678"},
      {"tokens=3 and a password of the room", "tokens=3 and a password of the room"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(corvane::RedactSecrets(QString::fromUtf8(r.in)).toStdString(), r.out) << r.in;
}

TEST(LogRedact, TheHandlerMasksQtWarnings) {
  QTemporaryFile err;
  ASSERT_TRUE(err.open());
  // Empties the buffer first, or text written earlier would land in the temporary file.
  fflush(stderr);
  // Keeps the real standard error reachable once dup2 has replaced descriptor 2.
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(err.handle(), STDERR_FILENO), 0);
  corvane::InstallRedactingMessageHandler();
  qWarning("page http://127.0.0.1/x?token=%s failed", "abcdef123456");
  // A null handler brings back Qt's default one, so the masking does not outlast this test.
  qInstallMessageHandler(nullptr);
  // Must come before the descriptor is put back, or text still buffered would miss the file.
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  // A second open reads from offset 0; err's own descriptor shares its offset with the redirected
  // stream, which the write moved forward.
  QFile written(err.fileName());
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray text = written.readAll();
  EXPECT_TRUE(text.contains("page http://127.0.0.1/x?token=*** failed")) << text.toStdString();
  EXPECT_FALSE(text.contains("abcdef123456"));
}

}  // namespace
