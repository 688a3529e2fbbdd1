// One meeting member in the participant list: avatar, name, the floor button with which the host
// gives a member a video link ("允许发言") or takes it back ("设为旁听"), the member's microphone
// (host's view) or speaker picture (members' view), the desktop-share access button, the hand-up
// badge, the desktop-share request band, a status line for failed link operations and the more
// button that opens the member popup. Every user action leaves the row as a signal; every state
// change comes in through an operation. GUI thread only.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include "ScreenScale.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

// The row's widget tree, in form order.
struct Ui_ListItemWnd {
  QFrame* frame = nullptr;
  QLabel* label_name = nullptr;
  QPushButton* pushButton_video_access = nullptr;
  QLabel* label_status = nullptr;
  QLabel* label_header = nullptr;
  QPushButton* pushButton_mic = nullptr;
  QLabel* label_point = nullptr;
  QLabel* label_splash_gif = nullptr;
  QPushButton* pushButton_desktop_access = nullptr;
  QToolButton* pushButton_tip = nullptr;
  QPushButton* pushButton_expand = nullptr;
  QLabel* pushButton_speaker = nullptr;
  QLabel* label_desk = nullptr;
  QPushButton* pushButton_more = nullptr;
  QLabel* label_trangle = nullptr;
  QLabel* label_tip = nullptr;
  void setupUi(QWidget* row);
  void retranslateUi(QWidget* row);
};

class ListItemWnd : public QWidget {
  Q_OBJECT
 public:
  ListItemWnd(QString strNumber, QString strName, QPixmap picture, QWidget* parent = nullptr);
  ~ListItemWnd() override;

  void UpdateHandup(bool up);
  void UpdateMic(bool on);
  void RespondAccess(bool assign, bool success);
  void KeepAccessStatus(bool connected);
  void SetAccessChecked(bool checked);
  void SetAccessEnabled(bool enabled);
  void RespondDeskAccess(bool granted);
  void RespondExpandAccess(bool) {}
  void SetHostName();
  void SetDisplayName(QString text);
  void DeskMemberHandup(bool up);
  QString GetNum() const { return m_strNumber; }
  QString GetName() const { return m_strName; }

  void SetMicVisible(bool visible);
  void SetMicEnabled(bool enabled);
  void SetHandupTipVisible(bool visible);
  void HideHandupTip() { SetHandupTipVisible(false); }

  // The panel writes these right after construction.
  void SetCompere(bool compere) { m_bCompere = compere; }
  bool IsCompere() const { return m_bCompere; }
  void SetSelf(bool self) { m_bSelf = self; }
  bool IsSelf() const { return m_bSelf; }
  void SetHost(bool host) { m_bHost = host; }
  bool IsHost() const { return m_bHost; }
  bool IsConnected() const { return m_bConnect; }
  // The floor button's sheet in `colour` (text and border) at `scale` (the panel uses it too).
  static QString FloorButtonStyle(const QString& colour, const corvane::ui::ScreenScale& scale);

  Ui_ListItemWnd* GetUi() { return &ui; }
  QPixmap HeadPixmap() const;

 signals:
  void connectClicked(QString strNumber, bool bConnect, int nAccessMode);
  void expandClicked(QString strNumber, bool bConnect);
  void micClicked(QString strNumber, bool bConnect);
  void moreClicked(QString strNumber, QString strName, const QPixmap* headPixmap, QPoint pos);
  void showApplyInfo(QString strNumber, QString strName, const QPixmap* headPixmap, int type);

 public slots:
  void Set_video_access_Enabled();
  void Set_expand_Enabled() {}
  void onAccessClicked(bool bChecked, int nAccessMode = 0);
  void onExpandClicked(bool bChecked);
  void onMicClicked(bool bChecked);
  void onMoreClicked(bool bChecked);
  void onDisconnectTimer();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowHandupTip();
  void SetMicIcon(bool on);
  void SetSpeakerIcon(bool on);
  void EmitApplyInfo(bool up);
  void SetFloorStyle(const char* colour);
  void StopSplash();

  Ui_ListItemWnd ui;
  bool m_bCompere = false;
  bool m_bSelf = false;
  bool m_bHost = false;
  QString m_strNumber;
  QString m_strName;
  QTimer* m_pDisconnectTimer = nullptr;
  bool m_bConnect = false;
  corvane::ui::ScreenScale m_scale;  // kLarger
  // The picture handed out with the signals (kept alive while the row lives).
  QPixmap m_headCopy;
};
