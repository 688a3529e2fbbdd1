// The saved password's protection: round trip, another user's key, plain values of earlier
// installations, and key files that must not be trusted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "DataBaseInterface.h"
#include "LoginModel.h"
#include "PasswordProtector.h"

namespace {

TEST(PasswordProtector, RoundTripAndAnotherKey) {
  QTemporaryDir dir;
  PasswordProtector mine(dir.path() + "/mine.key");
  PasswordProtector theirs(dir.path() + "/theirs.key");
  const QString secret = "pä$$ wörd 密码";
  const QString stored = mine.Protect(secret);
  ASSERT_TRUE(PasswordProtector::IsProtected(stored));
  EXPECT_FALSE(stored.contains("wörd"));
  EXPECT_NE(stored, mine.Protect(secret));  // a fresh nonce each time
  bool ok = false;
  EXPECT_EQ(mine.Unprotect(stored, &ok), secret);
  EXPECT_TRUE(ok);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/mine.key").toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  theirs.Protect("x");  // makes their key
  EXPECT_EQ(theirs.Unprotect(stored, &ok), "");
  EXPECT_FALSE(ok);
  // Damaged values do not decrypt either.
  for (const QString& bad :
       {QString("enc1:"), QString("enc1:AAAA"), stored.left(stored.size() - 4) + "AAAA"}) {
    EXPECT_EQ(mine.Unprotect(bad, &ok), "");
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(mine.Unprotect("plain-old", &ok), "plain-old");
  EXPECT_TRUE(ok);
}

TEST(PasswordProtector, KeyFilesThatMustNotBeTrusted) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/k.key";
  PasswordProtector p(path);
  const QString stored = p.Protect("s");
  ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0644), 0);
  EXPECT_EQ(p.Unprotect(stored), "");
  EXPECT_EQ(p.Protect("s"), "");  // nothing is stored under a key others can read
  ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0600), 0);
  EXPECT_EQ(p.Unprotect(stored), "s");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::Append));
  f.write("x");
  f.close();
  EXPECT_EQ(p.Unprotect(stored), "");  // wrong size
}

TEST(PasswordProtector, UserInfoFileFromAnotherUsersKeyDoesNotDecrypt) {
  LoginModel m;
  QSettings ini(DataBaseInterface::UserInfoPath(), QSettings::IniFormat);
  // A value written under someone else's key.
  QTemporaryDir dir;
  ini.setValue("PassWord", PasswordProtector(dir.path() + "/other.key").Protect("their secret"));
  ini.sync();
  EXPECT_EQ(m.GetSavedPassword(), "");
  // A plain value of an earlier installation is still read.
  ini.setValue("PassWord", "legacy");
  ini.sync();
  EXPECT_EQ(m.GetSavedPassword(), "legacy");
  ini.setValue("PassWord", PasswordProtector().Protect("mine"));
  ini.sync();
  EXPECT_EQ(m.GetSavedPassword(), "mine");
}

}  // namespace
