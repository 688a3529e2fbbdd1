// The small corner window shown while a joined meeting has not started: the meeting code, "尚未开启"
// and the time waited, counting once a second; "退出" gives up waiting. The hub shows it as well
// while it connects to a meeting's server that does not answer at once ("正在连接").
#pragma once

#include <QString>

#include "ScreenScale.h"
#include "UserDialog.h"

class LoginWnd;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;

class WaitWnd : public UserDialog {
  Q_OBJECT
 public:
  explicit WaitWnd(QWidget* parent = nullptr);
  ~WaitWnd() override;

  // Sets the meeting waited for (shown from the next tick on) and starts the count from zero.
  void SetZovavirCode(const QString& strCode);
  // The same window while the client connects to a meeting's server: the code, "正在连接" and
  // the time since, counted from zero.
  void SetConnecting(const QString& strCode);
  void SetLoginWnd(LoginWnd* pLoginWnd) { m_pLoginWnd = pLoginWnd; }

  // "H:M:S" of a count of seconds, without leading zeros ("0:1:5").
  static QString FormatElapsed(int nSeconds);

 signals:
  void exit();
  void comeback();

 public slots:
  void timerUpdate();
  void onExitClicked();
  void onComeBackClicked();

 private:
  // Fits the three text boxes to their fonts and texts (see the .cpp).
  void LayOutTexts();
  // Widens the notice and time column (up to the window's width) when `text` would not fit.
  void FitTimeColumn(const QString& text);

  corvane::ui::ScreenScale m_scale;
  QFrame* frame = nullptr;
  QWidget* widget = nullptr;
  QPushButton* pushButton_comeback = nullptr;
  QPushButton* pushButton_exit = nullptr;
  QWidget* widget_2 = nullptr;
  QLabel* label = nullptr;
  QLabel* label_meetingcode = nullptr;
  QLabel* label_timer = nullptr;
  QLabel* label_tip = nullptr;
  QTimer* m_pTimer = nullptr;  // the 1000 ms tick
  int m_nElapsed = 0;
  QString m_strZovavirCode;
  LoginWnd* m_pLoginWnd = nullptr;
};
