// The fixture of the end-to-end tests: for every test a private PulseAudio daemon, a real
// zovavir-server with its demo accounts, whose headless members (ostrel-cli) log on with the
// shared password, and a temporary folder. Its helpers start the real program against them and
// take it into a room.
#pragma once

#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "e2e_support.h"
#include "test_support.h"

class LiveRoomTest : public ::testing::Test {
 protected:
  // The demo host and the password of every demo account.
  static constexpr const char* kHost = "host@demo";
  static constexpr const char* kDemoPassword = "corvane-demo";

  // Checks the sound server and the folder and starts the meeting server; a suite with a SetUp of
  // its own calls this one first and returns on a fatal failure.
  void SetUp() override;

  // A client of this server and sound server, not started yet.
  ClientProcess Client() const {
    return ClientProcess(server_->httpPort(), server_->wsPort(), pulse_.server());
  }
  // The same, owned by a pointer (for a client made later or handed around).
  std::unique_ptr<ClientProcess> NewClient() const;
  // The 8-digit code of the demo meeting titled `title`, from the server's start-up summary;
  // empty when there is none.
  QString DemoCode(const QString& title);
  // Starts `client` (with `env` added to its environment), logs in as the demo host and starts
  // and enters an own video meeting; `code` gets the meeting's 8-digit code.
  void EnterOwnMeeting(ClientProcess& client, QString* code, const QMap<QString, QString>& env = {});
  // The same for a host with the synthetic camera that connects every member's video as it joins;
  // returns once the call runs.
  void EnterOwnMeetingConnectingEveryone(ClientProcess& client, QString* code);
  // Waits until the tool bar of the room is up (its participants button shows).
  static void WaitForToolBar(ClientProcess& client);

  // In the log-in window: types `user` and `password` and presses the log-in button.
  static void LogIn(ClientProcess& client, const QString& user, const QString& password = kDemoPassword);

  PulseDaemon pulse_;
  std::unique_ptr<ServerProcess> server_;
  QTemporaryDir tmp_;  // the test's own (screen grabs, pictures)
};
