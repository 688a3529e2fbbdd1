// The participant panel's presenter: passes the panel's video, hand-up, desktop and drawing
// switches to the hub, asks before leaving, switches the own microphone and runs the program
// options dialog over MainModel. GUI thread only.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>

class FuncInterface;
class MainModel;
class MainWnd;
class SoftSettingsWnd;

class MainPresenter : public QObject {
  Q_OBJECT
 public:
  MainPresenter(MainWnd* window, FuncInterface* hub, QObject* parent = nullptr);
  ~MainPresenter() override;

  // Any thread: the panel learns the host flag on the GUI thread.
  void InitStatus(bool admin);
  void SetLocalName(QString name);
  void UpdateUserHeader(QPixmap) {}
  SoftSettingsWnd* GetSettingsWnd() const { return m_pSettingsWnd; }
  // Replaces the leave question (tests): returns 1 for leaving.
  void SetExitQuestion(std::function<int()> ask) { m_ask = std::move(ask); }

 signals:
  void gotoBackground();

 public slots:
  void onVideoVisible(bool value);
  void onHandupActive(bool value);
  void onDesktopActive(bool b);
  void onSpeedDesktopActive(bool b);
  void onDrawActive(int mode);
  void onDrawClear();
  void onDrawClearAll();
  void onMenuTriggered(int index);
  void onExit();
  void onMicMainWnd();

 private:
  SoftSettingsWnd* m_pSettingsWnd = nullptr;
  std::shared_ptr<MainModel> m_pModel;
  FuncInterface* m_pHub = nullptr;
  MainWnd* m_pWnd = nullptr;
  std::function<int()> m_ask;
};
