// The request notice: a light-blue strip just above the meeting tool bar that tells the host that a
// participant asks for the floor or for leave to share the screen, with the participant's avatar
// and name, an allow button and a close button. It goes away after 20 seconds, when the user closes
// it, or when the request is withdrawn or dealt with elsewhere. A new request replaces the one on
// screen. GUI thread only.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include "MeetingCodes.h"
#include "ScreenScale.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

struct Ui_ApplyInfoWnd {
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* label_p = nullptr;
  QLabel* label_name = nullptr;
  QPushButton* pushButton_apply = nullptr;
  QPushButton* pushButton_close = nullptr;
  void setupUi(QWidget* wnd);
};

class ApplyInfoWnd : public QWidget {
  Q_OBJECT
 public:
  // Request kinds as the participant rows report them.
  enum {
    kSpeakWithdrawn = corvane::meeting::kNoticeHandLowered,
    kSpeak = corvane::meeting::kNoticeHandRaised,
    kShareWithdrawn = corvane::meeting::kNoticeDeskWithdrawn,
    kShare = corvane::meeting::kNoticeDeskRequested
  };
  static constexpr int kShowMs = 20000;

  // screen: the primary screen's size (taken from the desktop when empty).
  explicit ApplyInfoWnd(QWidget* parent = nullptr, QSize screen = QSize());
  ~ApplyInfoWnd() override;

  Ui_ApplyInfoWnd GetUi() const { return ui; }
  QString CurrentNumber() const { return m_strNumber; }
  int CurrentType() const { return m_nType; }
  QTimer* ShowTimer() const { return m_pShowTimer; }

 signals:
  // The user allows the request on screen: nAccessMode 1 for a screen-share request, 0 for a
  // request to speak; bAccess is always true.
  void deskAssginAccess(QString strNumber, bool bAccess, int nAccessMode);
  // Closed by the user or by the display timer.
  void Closed();

 public slots:
  void onInitWnd(QString strNumber, QString strName, QPixmap headPixmap, int type);
  void onUpdateShow(QString strNumber, int type, bool show);
  void onApplyClicked(bool bChecked);
  void onCloseClicked(bool bChecked);
  void handleShowTimeout();

 private:
  Ui_ApplyInfoWnd ui;
  corvane::ui::ScreenScale m_scale;  // kLarger
  QTimer* m_pShowTimer = nullptr;
  QString m_strNumber;
  int m_nType = 0;
};
