// The meeting settings window: four switches for the host and participant options and a row that
// opens the network-camera dialog. A click on a switch emits its change signal at once; the
// presenter stores the value. The setters change the switches silently.
#pragma once

#include "ScreenScale.h"
#include "UserDialog.h"

class NetCameraSetting;
class QFrame;
class QLabel;
class QPushButton;

class NewSettingWnd2 : public UserDialog {
  Q_OBJECT
 public:
  explicit NewSettingWnd2(QWidget* parent = nullptr);
  ~NewSettingWnd2() override;

  int exec() override;

  void SetTeacherAutoConnect(bool bChecked);
  void SetTeacherLockWhiteBoard(bool bChecked);
  void SetStudentAutoConnect(bool bChecked);
  void SetStudentAutoCamera(bool bChecked);

  NetCameraSetting* netCameraSetting() const { return m_pNetCameraSetting; }

 signals:
  void TeacherAutoConnectChanged(bool bAutoConnect);
  void TeacherLockWhiteBoardChanged(bool bLockWB);
  void StudentAutoConnectChanged(bool bSAutoConnect);
  void StudentrAutoCameraChanged(bool bSAutoCamera);

 public slots:
  void onCloseClicked(bool bChecked);
  void onMinClicked();
  void onTeacherAutoConnectClicked(bool bChecked);
  void onTeacherLockWhiteBoardClicked(bool bChecked);
  void onStudentAutoConnectClicked(bool bChecked);
  void onStudentrAutoCameraClicked(bool bChecked);
  void onOtherClicked(bool bChecked);

 private:
  void SetupUi();

  corvane::ui::ScreenScale m_scale;
  NetCameraSetting* m_pNetCameraSetting = nullptr;
  QFrame* frame_main = nullptr;
  QPushButton* pushButton_min = nullptr;
  QPushButton* pushButton_close = nullptr;
  QPushButton* pushButton_set_left = nullptr;
  QPushButton* pushButton_autoconnect = nullptr;
  QPushButton* pushButton_lockwhiteboard = nullptr;
  QPushButton* pushButton_pairtconnect = nullptr;
  QPushButton* pushButton_opencamere = nullptr;
  QPushButton* pushButton_otherright = nullptr;
};
