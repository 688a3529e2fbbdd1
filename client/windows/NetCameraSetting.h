// The dialog that keeps the list of network cameras: up to eight rows, each an RTSP address and
// a short remark that names the camera. Saving writes the list to "Settings.ini"; cancelling
// keeps the edited rows in the dialog without writing them.
#pragma once

#include <QWidget>
#include <memory>

#include "ScreenScale.h"
#include "UserDialog.h"

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class SettingsModel;

class CameraListItemWnd : public QWidget {
  Q_OBJECT
 public:
  CameraListItemWnd(int nNumber, const QString& strUrl, const QString& strMark, QWidget* parent = nullptr);
  void SetIndex(int nNumber);
  int Index() const { return m_nNumber; }
  QString GetUrl();
  QString GetMark();
  QLineEdit* urlEdit() const { return lineEdit_url; }
  QLineEdit* markEdit() const { return lineEdit_mark; }

 signals:
  void DeleteCameraItem(int nNumber);

 public slots:
  void onDeleteClicked(bool bChecked);

 private:
  corvane::ui::ScreenScale m_scale;
  QLabel* label_number = nullptr;
  QLineEdit* lineEdit_url = nullptr;
  QLineEdit* lineEdit_mark = nullptr;
  QPushButton* pushButton_delete = nullptr;
  QString m_strUrl;
  QString m_strMark;
  int m_nNumber = 0;
};

class NetCameraSetting : public UserDialog {
  Q_OBJECT
 public:
  static constexpr int kMaxCameras = 8;

  explicit NetCameraSetting(QWidget* parent = nullptr);
  ~NetCameraSetting() override;

  void AddCameraItem(int nNumber, const QString& strUrl, const QString& strMark);
  int RowCount() const;
  CameraListItemWnd* Row(int position) const;

 public slots:
  void onAddCameraClicked(bool bChecked = false);
  void onDeleteCamera(int nNumber);
  void onCloseClicked(bool bChecked = false);
  void onSaveClicked(bool bChecked = false);

 private:
  void LoadCameraList();

  corvane::ui::ScreenScale m_scale;
  std::shared_ptr<SettingsModel> m_pSettings;
  QListWidget* listWidget = nullptr;
  QPushButton* pushButton_close = nullptr;
  QPushButton* pushButton_add = nullptr;
  QPushButton* pushButton_cancel = nullptr;
  QPushButton* pushButton_save = nullptr;
};
