// The program options dialog: start with the system, log in automatically, update automatically.
// exec() returns 1 after "保存设置并关闭", 0 after the close button or Escape; the owner reads the
// check boxes after an accepted run.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

class SoftSettingsWnd : public QDialog {
  Q_OBJECT
 public:
  explicit SoftSettingsWnd(QWidget* parent = nullptr);
  ~SoftSettingsWnd() override;

  void SetAutoLaunch(bool bChecked);
  bool IsAutoLaunch() const;
  void SetAutoLogin(bool bChecked);
  bool IsAutoLogin() const;
  void SetRenfal(bool bChecked);
  bool IsRenfal() const;

 private:
  QWidget* widget_title = nullptr;
  QLabel* label_title = nullptr;
  QPushButton* pushButton_close = nullptr;
  QWidget* verticalWidget = nullptr;
  QCheckBox* checkBox_auto_launch = nullptr;
  QCheckBox* checkBox_auto_login = nullptr;
  QCheckBox* checkBox_auto_update = nullptr;
  QPushButton* pushButton_save = nullptr;
};
