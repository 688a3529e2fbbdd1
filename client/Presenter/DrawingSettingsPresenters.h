// The four small presenters that keep the drawing and sharing windows, "Settings.ini" and the hub in
// step: the meeting-settings dialog, the pen properties strip, the share and whiteboard settings
// panel and the share panel. Each owns its own settings model on the one file, reaches the hub only
// through SettingsInterface and runs on the GUI thread. Every change is stored at once; InitWindow
// loads the stored values into the window.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "PresenterInterfaces.h"

class NewSettingWnd2;
class PropertysWnd;
class QWidget;
class SettingsModel;
class SettingsWnd;
class SharesWnd;

// The pen colour of a palette index as "#rrggbb": "#ffffff" outside the palette.
std::string PenColorOfIndex(int index);

class NewSettingsPresenter : public QObject {
  Q_OBJECT
 public:
  NewSettingsPresenter(NewSettingWnd2* wnd, SettingsInterface* hub, QObject* parent = nullptr);
  ~NewSettingsPresenter() override;
  void InitWindow();
  bool GetTeacherAutoConnect();
  bool GetTeacherLockWhiteBoard();
  bool GetStudentAutoConnect();
  bool GetStudentAutoCamera();

 public slots:
  void onTeacherAutoConnectChange(bool on);
  void onTeacherLockWhiteBoardChanged(bool on);
  void onStudentAutoConnectChange(bool on);
  void onStudentrAutoCameraChanged(bool on);

 private:
  std::shared_ptr<SettingsModel> m_pModel;
  SettingsInterface* m_pHub = nullptr;
  NewSettingWnd2* m_pWnd = nullptr;
};

class PropertysPresenter : public QObject {
  Q_OBJECT
 public:
  PropertysPresenter(PropertysWnd* wnd, SettingsInterface* hub, QObject* parent = nullptr);
  ~PropertysPresenter() override;
  void InitWindow();
  // A peer's settings (through the hub): the strip shows them.
  void ShowPenWidth(int width);
  void ApplyPenColor(int index);
  void ShowEraserWidth(int width);

 public slots:
  void onDrawPenWidthChanged(int width);
  void onDrawEraserWidthChanged(int width);
  void onDrawPenColorChanged(int index);

 private:
  std::shared_ptr<SettingsModel> m_pModel;
  SettingsInterface* m_pHub = nullptr;
  PropertysWnd* m_pWnd = nullptr;
};

class SettingsPresenter : public QObject {
  Q_OBJECT
 public:
  SettingsPresenter(SettingsWnd* wnd, SettingsInterface* hub, QObject* parent = nullptr);
  ~SettingsPresenter() override;
  void InitWindow();
  int GetDrawPenWidth();
  int GetDrawEraserWidth();
  int GetDrawPenColorIndex();
  bool GetCaptureMode();
  bool GetDrawClearConfirmActive();

 public slots:
  void onDrawPenWidthChanged(int width);
  void onDrawEraserWidthChanged(int width);
  void onDrawPenColorChanged(int index);
  void onDesktopAudioCaptureActive(bool on);
  void onDrawMidClearActive(bool on);
  void onDrawClearConfirmActive(bool on);

 private:
  std::shared_ptr<SettingsModel> m_pModel;
  SettingsInterface* m_pHub = nullptr;
  SettingsWnd* m_pWnd = nullptr;
};

class SharesPresenter : public QObject {
  Q_OBJECT
 public:
  SharesPresenter(SharesWnd* wnd, SettingsInterface* hub, QObject* parent = nullptr);
  ~SharesPresenter() override;
  void InitWindow();
  // The participant panel (it restarts the share and cleans the whiteboard); may stay null.
  void SetMainWnd(QWidget* mainWnd) { m_pMainWnd = mainWnd; }
  void SetPropertysWnd(PropertysWnd* wnd) { m_pPropertysWnd = wnd; }
  // Stops the running desktop capture (the desktop presenter's sync thread); the hub sets it.
  void SetStopDesktopSync(std::function<void()> stop) { m_stopDesktopSync = std::move(stop); }
  // Cleans the whiteboard when the participant panel is not wired (the hub sets it).
  void SetCleanWhiteBoard(std::function<void()> clean) { m_cleanWhiteBoard = std::move(clean); }

 public slots:
  void onDesktopSyncModeChanged(bool smooth);
  void onDesktopSyncModeChanged_CleanWB(bool smooth);
  void onDesktopAudioCaptureChecked(bool on);
  void onPropertys() {}

 private:
  QWidget* m_pMainWnd = nullptr;
  SettingsInterface* m_pHub = nullptr;
  SharesWnd* m_pWnd = nullptr;
  PropertysWnd* m_pPropertysWnd = nullptr;
  std::shared_ptr<SettingsModel> m_pModel;
  std::function<void()> m_stopDesktopSync;
  std::function<void()> m_cleanWhiteBoard;
};
