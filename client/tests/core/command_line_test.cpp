/*
 * Checks how a command line becomes a start mode with two text fields, how a password is blanked
 * in the argument memory, and how room ids and guest names are formed. The single argument is
 * split at dashes into mode, first field and second field, so a password ends at the next dash for
 * the parser and the wiper alike. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CommandLine.h"
#include "Presenter.h"

namespace {

struct Case {
  QStringList args;
  CommandLine::Mode mode;
  const char* first;
  const char* second;
};

TEST(CommandLine, ModesAndFields) {
  const Case cases[] = {
      {{}, CommandLine::Normal, "", ""},
      {{"-login-alice@demo-secret"}, CommandLine::Login, "alice@demo", "secret"},
      {{"-monitor-bob-pw"}, CommandLine::Login, "bob", "pw"},
      {{"-code-12345678-Guest"}, CommandLine::Code, "12345678", "Guest"},
      // Only the part of the password before a further "-" counts.
      {{"-login-alice-pass-word"}, CommandLine::Login, "alice", "pass"},
      // Password left out: it comes from the environment.
      {{"-login-alice"}, CommandLine::Login, "alice", ""},
      // Without the leading "-", field 1 is the user: not a mode.
      {{"login-alice-pw"}, CommandLine::Exit, "", ""},
      {{"-LOGIN-alice-pw"}, CommandLine::Exit, "", ""},
      {{"-"}, CommandLine::Exit, "", ""},
      {{"-other-a-b"}, CommandLine::Exit, "", ""},
      {{"-login-a-b", "extra"}, CommandLine::Exit, "", ""},
  };
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    SCOPED_TRACE(c.args.join(' ').toStdString());
    EXPECT_EQ(cl.mode, c.mode);
    // For Normal and Exit the fields are not compared, so the empty strings in those rows check
    // nothing.
    if (c.mode == CommandLine::Login || c.mode == CommandLine::Code) {
      EXPECT_EQ(cl.first, QString::fromUtf8(c.first));
      EXPECT_EQ(cl.second, QString::fromUtf8(c.second));
    }
  }
}

TEST(CommandLine, PasswordIsWipedFromTheArgumentMemory) {
  // The array must be writable, as the wipe happens in place. Each password character becomes one
  // x, which keeps the text's length.
  char login[] = "-login-alice-secret";
  EXPECT_TRUE(WipePasswordArgument(login));
  EXPECT_STREQ(login, "-login-alice-xxxxxx");
  char rest[] = "-monitor-bob-pw-tail";
  EXPECT_TRUE(WipePasswordArgument(rest));
  EXPECT_STREQ(rest, "-monitor-bob-xx-tail");
  char code[] = "-code-123-Name";
  EXPECT_FALSE(WipePasswordArgument(code));
  EXPECT_STREQ(code, "-code-123-Name");
  char none[] = "-login-alice";
  EXPECT_FALSE(WipePasswordArgument(none));
}

TEST(RoomEntry, RoomIdAndGuestName) {
  // Ids come out with 11 characters: short ones get leading zeros, long ones keep their end.
  EXPECT_EQ(corvane::meeting::RoomIdOf("123456"), "00000123456");
  EXPECT_EQ(corvane::meeting::RoomIdOf("1234567890123"), "34567890123");
  EXPECT_EQ(corvane::meeting::RoomIdOf("12345678901"), "12345678901");
  EXPECT_EQ(Presenter::GuestName(QString::fromUtf8("昵称"), "00000004321"), QString::fromUtf8("游客4321"));
  EXPECT_EQ(Presenter::GuestName("", "00000009876"), QString::fromUtf8("游客9876"));
  EXPECT_EQ(Presenter::GuestName("Alice", "00000009876"), "Alice");
}

}  // namespace
