// Entry passes: issued per number and meeting, checked, expired, revoked, and limited after
// repeated wrong tries (the address locked out, the number slowed down).
#include "zovavir/entry_pass.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using R = zovavir::EntryPasses::Result;

struct Fixture {
  int64_t now = 1000;
  zovavir::EntryPasses passes{[this] { return now; }};
};

TEST(EntryPass, BoundToNumberAndMeetingAndExpires) {
  Fixture f;
  const std::string pass = f.passes.Issue("00000000001", "00012345678", 60);
  ASSERT_EQ(pass.size(), zovavir::EntryPasses::kPassLength);
  for (char c : pass)
    EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << pass;
  std::string meeting;
  EXPECT_EQ(f.passes.Check("00000000001", pass, &meeting), R::kGood);
  EXPECT_EQ(meeting, "00012345678");
  EXPECT_EQ(f.passes.Check("00000000002", pass), R::kNoPass);  // another number holds none
  // A second entry replaces the first pass.
  const std::string again = f.passes.Issue("00000000001", "00012345678", 60);
  if (again != pass) EXPECT_EQ(f.passes.Check("00000000001", pass), R::kWrong);
  EXPECT_EQ(f.passes.Check("00000000001", again), R::kGood);
  f.now += 60;
  EXPECT_EQ(f.passes.Check("00000000001", again), R::kNoPass);
  EXPECT_EQ(f.passes.Count(), 0u);
}

TEST(EntryPass, PassesAreRandom) {
  Fixture f;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i)
    seen.insert(f.passes.Issue("0000000" + std::to_string(1000 + i), "00000000001", 60));
  EXPECT_GT(seen.size(), 195u);
}

TEST(EntryPass, WrongTriesLockTheAddressAndOnlySlowTheNumber) {
  Fixture f;
  const std::string pass = f.passes.Issue("00000000001", "00000000009", 3600);
  const std::string other = f.passes.Issue("00000000002", "00000000009", 3600);
  const std::string wrong = pass == "AAAAAA" ? "BBBBBB" : "AAAAAA";
  for (int i = 0; i < zovavir::EntryPasses::kMaxFailures; ++i)
    EXPECT_EQ(f.passes.Check("00000000001", wrong, nullptr, "10.0.0.1"), R::kWrong);
  // The guessing address is locked out, for every number.
  EXPECT_EQ(f.passes.Check("00000000002", other, nullptr, "10.0.0.1"), R::kLockedOut);
  // The member itself, elsewhere, still logs on: the number is only paced.
  EXPECT_EQ(f.passes.Check("00000000001", pass, nullptr, "10.0.0.2"), R::kGood);
  EXPECT_EQ(f.passes.Check("00000000001", wrong, nullptr, "10.0.0.3"), R::kLockedOut);  // within the pace
  f.now += zovavir::EntryPasses::kNumberPaceSeconds;
  EXPECT_EQ(f.passes.Check("00000000001", wrong, nullptr, "10.0.0.3"), R::kWrong);
  f.now += zovavir::EntryPasses::kNumberPaceSeconds;
  EXPECT_EQ(f.passes.Check("00000000001", pass, nullptr, "10.0.0.2"), R::kGood);
  f.now += zovavir::EntryPasses::kLockoutSeconds;
  EXPECT_EQ(f.passes.Check("00000000001", pass, nullptr, "10.0.0.1"), R::kGood);
}

// Strangers guessing from address after address keep the number's paced check busy; the member
// logging on from the address its pass was issued to is checked at once, every time.
TEST(EntryPass, GuessesFromRotatingAddressesDoNotKeepTheMemberOut) {
  Fixture f;
  const std::string pass = f.passes.Issue("00000000001", "00000000009", 3600, "10.0.0.2");
  const std::string wrong = pass == "AAAAAA" ? "BBBBBB" : "AAAAAA";
  int stranger = 0;
  auto guess = [&] {
    return f.passes.Check("00000000001", wrong, nullptr, "10.1.0." + std::to_string(stranger++ % 250));
  };
  for (int i = 0; i < zovavir::EntryPasses::kMaxFailures; ++i)
    EXPECT_EQ(guess(), R::kWrong);
  for (int round = 0; round < 20; ++round) {
    f.now += 1;
    guess();  // a stranger takes the paced check just before the member
    EXPECT_EQ(f.passes.Check("00000000001", pass, nullptr, "10.0.0.2"), R::kGood) << "round " << round;
  }
  // Any other address is still paced: the guessing rate stays bounded.
  f.now += zovavir::EntryPasses::kNumberPaceSeconds;
  EXPECT_EQ(guess(), R::kWrong);
  EXPECT_EQ(guess(), R::kLockedOut);
  EXPECT_EQ(f.passes.Check("00000000001", pass, nullptr, "10.0.0.3"), R::kLockedOut);
}

TEST(EntryPass, RevokedWithTheNumberOrTheMeeting) {
  Fixture f;
  const std::string a = f.passes.Issue("00000000001", "00000000009", 3600);
  const std::string b = f.passes.Issue("00000000002", "00000000009", 3600);
  const std::string c = f.passes.Issue("00000000003", "00000000008", 3600);
  f.passes.Revoke("00000000001");
  EXPECT_EQ(f.passes.Check("00000000001", a), R::kNoPass);
  f.passes.RevokeMeeting("00000000009");
  EXPECT_EQ(f.passes.Check("00000000002", b), R::kNoPass);
  EXPECT_EQ(f.passes.Check("00000000003", c), R::kGood);
}

}  // namespace
