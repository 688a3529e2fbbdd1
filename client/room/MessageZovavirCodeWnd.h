// The small white panel that floats at the top centre of the screen during a meeting: the meeting
// code on its left, and two buttons on its right that switch the video wall and the view of a shared
// remote desktop on and off. It is dragged by its text, and slides up out of view with the tool bar
// (a 5-pixel strip stays) and back when the pointer enters the tool bar.
//
// The hub, the video presenter and the desktop presenter reach SetVedioButtonEnable and
// SetDeskButtonEnable by method name. The windows it switches are handed in through the setters and
// may be missing: each is used only when set. GUI thread only.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QSize>

#include "QPlainWidget.h"
#include "ScreenScale.h"

class QFrame;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class ScreenBgWnd;
class VideoWnd;

struct Ui_MessageZovavirCodeWnd {
  QLabel* label_tip = nullptr;
  QFrame* line = nullptr;
  QPushButton* Button_Video = nullptr;
  QPushButton* button_Desk = nullptr;
  QPushButton* pushBotton_Hide = nullptr;
  void setupUi(QWidget* wnd);
};

class MessageZovavirCodeWnd : public QPlainWidget {
  Q_OBJECT
 public:
  // screen: the primary screen's size (taken from the desktop when empty).
  explicit MessageZovavirCodeWnd(QWidget* parent = nullptr, QSize screen = QSize());
  ~MessageZovavirCodeWnd() override;

  Ui_MessageZovavirCodeWnd GetUi() const { return ui; }
  void SetVideoWnd(VideoWnd* wnd);
  void SetScreenBgWnd(ScreenBgWnd* wnd);
  // The remote-desktop viewer and the annotation surface over it.
  void SetDesktopWnd(QWidget* wnd) { m_pDesktopWnd = wnd; }
  void SetWhiteBoardWnd(QWidget* wnd) { m_pWhiteBoardWnd = wnd; }
  // Emits TimerStart, which does nothing: the panel never hides itself on a timer.
  void StartHideTimer(int ms);
  void ResetButtons();
  // Called by name by the tool bar as it hides and shows.
  Q_INVOKABLE void SlideOut();
  Q_INVOKABLE void SlideIn();

  bool IsDeskOn() const { return m_bDeskOn; }
  bool IsWidened() const { return m_bWidened; }
  QPropertyAnimation* Animation() const { return m_pAnimation; }

 signals:
  void TimerStart();

 public slots:
  void onVideoClicked();
  void onDeskClicked();
  void SetDeskButtonEnable(bool m_bEnable);
  void SetVedioButtonEnable(bool m_bEnable);
  void onTimerStart() {}

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Switches the remote-desktop viewer on or off.
  void SetViewerOn(bool on);
  void SetIcon(QPushButton* button, const char* file);

  Ui_MessageZovavirCodeWnd ui;
  corvane::ui::ScreenScale m_scale;  // kLarger
  int m_nScreenWidth = 1920;
  int m_nScreenHeight = 1080;
  QPropertyAnimation* m_pAnimation = nullptr;
  QPointer<VideoWnd> m_pVideoWnd;
  QPointer<ScreenBgWnd> m_pScreenBgWnd;
  QPointer<QWidget> m_pDesktopWnd;
  QPointer<QWidget> m_pWhiteBoardWnd;
  bool m_bDeskOn = true;
  bool m_bWidened = false;
  static QPoint s_dragOffset;
};
