// The fixture of the suites that talk to a real zovavir-server with its demo accounts: one server
// for the whole suite (a fresh database on ephemeral ports, started before the first test and
// stopped after the last), and the client's settings pointed at it before every test.
//
// A suite whose demo accounts need a password of their own starts the server itself:
//   static void SetUpTestSuite() { StartDemoServer(kPassword); }
// and a suite with a SetUp of its own calls this one first:
//   void SetUp() override { DemoServerTest::SetUp(); if (HasFatalFailure()) return; ... }
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "test_support.h"

class DemoServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartDemoServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Starts the suite's server with its demo accounts; `password` is theirs when given, else the
  // server's own default.
  static void StartDemoServer(const QString& password = QString()) {
    QStringList args{"--demo"};
    if (!password.isEmpty()) args << "--demo-password" << password;
    server_ = new ServerProcess(args);
    ASSERT_TRUE(server_->ok()) << server_->log().toStdString();
  }
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->ok()) << (server_ ? server_->log().toStdString() : "no server");
    UseServer(QString("127.0.0.1:%1").arg(server_->httpPort()), server_->wsPort());
  }

  static inline ServerProcess* server_ = nullptr;
};
