// The small floating bar above the meeting tool bar while the desktop is shared: the three
// annotation modes (mouse, pen, eraser), clear-all, the switch between the two desktop sync modes
// ("流畅" smooth, "HD超清" high definition) and the desktop-sound check button. It stacks the pen
// properties strip directly above itself while the pen or the eraser is chosen, and the participant
// panel and the camera popup above that. Every companion is optional (null until wired).
#pragma once

#include <functional>

#include "QPlainWidget.h"
#include "ScreenScale.h"

class MainWnd;
class PropertysWnd;
class QButtonGroup;
class QFrame;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class SelectCameraWnd;
class SettingsWnd;

// The form's twelve widgets, in form order.
struct Ui_SharesWnd {
  QFrame* frame = nullptr;
  QPushButton* pushButton_mouse = nullptr;
  QPushButton* pushButton_draw = nullptr;
  QPushButton* pushButton_clear = nullptr;
  QPushButton* pushButton_eraserall = nullptr;
  QLabel* label = nullptr;
  QLabel* label_2 = nullptr;
  QPushButton* pushButton_videomode = nullptr;
  QPushButton* pushButton_audio_capture_on = nullptr;
  QLabel* label_3 = nullptr;
  QFrame* line = nullptr;
  QPushButton* pushButton_property = nullptr;
};

class SharesWnd : public QPlainWidget {
  Q_OBJECT
 public:
  explicit SharesWnd(QWidget* parent = nullptr);
  ~SharesWnd() override;

  // The tool bar (any widget; its child "pushButton_desktop" tells whether the desktop is shared).
  // The panel moves itself 2 pixels above it.
  void SetToolsWnd(QWidget* toolsWnd);
  bool HasToolsWnd() const { return m_pToolsWnd != nullptr; }
  void SetPropertysWnd(PropertysWnd* wnd);
  void SetMainWnd(QWidget* mainWnd) { m_pMainWnd = mainWnd; }
  void SetSelectCameraWnd(QWidget* wnd) { m_pSelectCameraWnd = wnd; }
  void SetSettingsWnd(SettingsWnd* wnd) { m_pSettingsWnd = wnd; }
  // Called instead of the participant panel's emitSpeeddesktopActive when one is wired (tests and
  // hubs without a participant panel).
  void SetRestartShareHook(std::function<void()> hook) { m_restartHook = std::move(hook); }
  Ui_SharesWnd GetUi() const { return ui; }
  double GetScaleX() const { return m_scale.fx(); }
  // Without any signal.
  void SetDesktopSyncMode(bool smooth);
  void SetAudioCaptureChecked(bool checked);
  void UpdateSyncModeLabels();
  void RestartDesktopShare();

 signals:
  void Mouse(int mode);
  void Draw(int mode);
  void Clear(int mode);
  void ClearAll();
  void desktopSyncModeChanged(bool smooth);
  void desktopSyncModeChanged_CleanWB(bool smooth);
  void desktopAudioCaptureChecked(bool checked);
  void Propertys();

 public slots:
  void onClearAllPenClicked();
  void onPenModeChanged(int id);
  void onDesktopSyncModeChanged(bool checked);
  void onDesktopAudioCaptureChecked(bool checked);
  void onPropertyClicked();
  void InitStatus(bool host);
  void UpdateDesktopsVisible(bool) {}
  void Set_clear_speed_Enabled();
  void Set_clear_speed_Disabled();
  void DesktopSyncModeChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void SetupUi();
  void ShowPropertys(int kind);
  void HidePropertys();
  // The sync-mode button's sheet: text `colour`, a grey border (recoloured by `borderColour` unless
  // null) with corners of `radius` pixels, the face at 14 (scaled).
  QString VideoModeStyle(const char* colour, const char* borderColour, const QString& radius) const;

  corvane::ui::ScreenScale m_scale;  // kLarger
  int m_nScreenWidth = 1920;
  int m_nScreenHeight = 1080;
  Ui_SharesWnd ui;
  QPropertyAnimation* m_pAnimation = nullptr;
  SettingsWnd* m_pSettingsWnd = nullptr;
  QWidget* m_pToolsWnd = nullptr;
  QButtonGroup* m_pModeGroup = nullptr;
  PropertysWnd* m_pPropertysWnd = nullptr;
  bool m_bHost = false;
  QWidget* m_pMainWnd = nullptr;
  QWidget* m_pSelectCameraWnd = nullptr;
  std::function<void()> m_restartHook;
};
