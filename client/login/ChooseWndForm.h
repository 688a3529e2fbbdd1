// The home window's form: the widgets and layouts that setupUi builds and retranslateUi labels.
// The window keeps one record and hands out copies of the pointers (ChooseWnd::GetUi).
#pragma once

class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

struct Ui_ChooseWnd {
  QFrame* frame = nullptr;
  QWidget* layoutWidget = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QHBoxLayout* horizontalLayout_6 = nullptr;
  QLabel* label_title = nullptr;
  QSpacerItem* horizontalSpacer = nullptr;
  QPushButton* pushButton_min = nullptr;
  QPushButton* pushButton_exit = nullptr;
  QHBoxLayout* horizontalLayout_75 = nullptr;
  QHBoxLayout* horizontalLayout_5 = nullptr;
  QWidget* widget_3 = nullptr;
  QLabel* label_title_bg = nullptr;
  QLabel* label_day = nullptr;
  QLabel* label = nullptr;
  QLabel* label_log = nullptr;
  QLabel* label_title_big = nullptr;
  QVBoxLayout* verticalLayout_3 = nullptr;
  QVBoxLayout* verticalLayout_18 = nullptr;
  QWidget* widget_login_left_up = nullptr;
  QPushButton* pushButton_audio = nullptr;
  QPushButton* pushButton_arrange = nullptr;
  QPushButton* pushButton_share = nullptr;
  QPushButton* pushButton_login_zovavir = nullptr;
  QLabel* label_video = nullptr;
  QLabel* label_audio = nullptr;
  QLabel* label_arrange = nullptr;
  QLabel* label_share = nullptr;
  QLabel* label_tip = nullptr;
  QPushButton* pushButton_video = nullptr;
  QProgressBar* progressBar = nullptr;
  QVBoxLayout* verticalLayout_5 = nullptr;
  QWidget* widget_2 = nullptr;
  QLabel* label_bg = nullptr;
  QPushButton* pushButton_setting = nullptr;
  QPushButton* pushButton_user = nullptr;
  QPushButton* pushButton_faceCheck = nullptr;

  // Builds the widgets in design pixels (860 x 720); the window re-places them scaled.
  void setupUi(QDialog* ChooseWnd);
  void retranslateUi(QDialog* ChooseWnd);
};
