// The hub's interfaces. Every per-window presenter, the video presenter and the SDK adapter see the
// hub `Presenter` only through the one interface it needs; the hub implements them all. One hub
// operation serves every interface that declares an operation of its name.
#pragma once

#include <QPixmap>
#include <QString>
#include <cstdint>

// Held by LoginPresenter. All operations run on the GUI thread.
class LoginInterface {
 public:
  virtual ~LoginInterface() = default;
  virtual void UpdateUserHeader(QPixmap header) = 0;
  // Enters the meeting `code` (11 digits) that the log-in model's last "into" reply describes;
  // createWindows: no window set exists yet (a join started in the log-in window).
  virtual void EnterRoom(QString code, bool createWindows) = 0;
  virtual void SetStartMode(int mode) = 0;
  virtual int GetStartMode() = 0;
  virtual void SetZovavirCode(QString code) = 0;
  virtual void ExitZovavir() = 0;
  virtual void ShowLoginWnd() = 0;
  virtual bool IsInRoom() = 0;
  virtual void StartZovavirWindows() = 0;
  virtual void ShowChooseWnd() = 0;
};

// Held by ChoosePresenter (the home window's presenter). GUI thread.
class ChooseInterface {
 public:
  virtual ~ChooseInterface() = default;
  virtual void EnterRoom(QString code, bool createWindows) = 0;
  // Own meetings just created from the home window: video, audio only, desktop share.
  virtual void EnterRoomByZovavirCode(QString code) = 0;
  virtual void EnterAudioRoom(QString code) = 0;
  virtual void EnterShareRoom(QString code) = 0;
  virtual void SetStartMode(int mode) = 0;
  virtual void SetZovavirCode(QString code) = 0;
  virtual bool IsInRoom() = 0;
};
