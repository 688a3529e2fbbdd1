// The log-in window's form, built in code: the 52 widget, layout and spacer pointers of the
// window, the layout tree and the designer texts. The window's constructor places, sizes and
// styles the widgets on top of it.
#pragma once

// Forward declarations are enough because the form holds only pointers; code that uses a member
// has to include its Qt header.
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

// The pointers own nothing. They are null until setupUi runs; from then on the window's object
// tree owns what they point to, so they dangle once the window is destroyed and must not be
// deleted through this struct.
struct Ui_LoginWnd {
  QVBoxLayout* verticalLayout_11 = nullptr;
  QFrame* frame = nullptr;
  QWidget* layoutWidget = nullptr;
  QVBoxLayout* verticalLayout_10 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QHBoxLayout* horizontalLayout_6 = nullptr;
  QLabel* label_title = nullptr;
  // Not a QObject: horizontalLayout_6 owns and deletes it, and it cannot be found by object name.
  QSpacerItem* horizontalSpacer = nullptr;
  QPushButton* pushButton_min = nullptr;
  QPushButton* pushButton_close = nullptr;
  QHBoxLayout* horizontalLayout_75 = nullptr;
  QHBoxLayout* horizontalLayout_5 = nullptr;
  QWidget* widget_3 = nullptr;
  QLabel* label_title_bg = nullptr;
  QLabel* label_day = nullptr;
  QLabel* label = nullptr;
  QLabel* label_log = nullptr;
  QLabel* label_title2 = nullptr;
  QVBoxLayout* verticalLayout_9 = nullptr;
  QHBoxLayout* horizontalLayout_8 = nullptr;
  QVBoxLayout* verticalLayout_5 = nullptr;
  QVBoxLayout* verticalLayout_18 = nullptr;
  QWidget* widget_login_left_up = nullptr;
  QLabel* label_login_zovavir = nullptr;
  QLineEdit* pZovavirCodeEdit = nullptr;
  QLineEdit* pZovavirUserNameEdit = nullptr;
  QVBoxLayout* verticalLayout_3 = nullptr;
  QWidget* widget_Login_left_down = nullptr;
  QPushButton* pushButton_login_zovavir = nullptr;
  QHBoxLayout* horizontalLayout_7 = nullptr;
  QWidget* widget = nullptr;
  QFrame* line = nullptr;
  QVBoxLayout* verticalLayout_6 = nullptr;
  QVBoxLayout* verticalLayout_19 = nullptr;
  QWidget* widget_login_right_up = nullptr;
  QLabel* label_login = nullptr;
  QLineEdit* pUserNameEdit = nullptr;
  QLineEdit* pPassWordEdit = nullptr;
  QPushButton* pushButton = nullptr;
  QPushButton* pushButton_forgetPass = nullptr;
  QPushButton* pushButton_savePass = nullptr;
  QLabel* label_saveState = nullptr;
  QVBoxLayout* verticalLayout_4 = nullptr;
  QWidget* widget_Login = nullptr;
  QPushButton* pushButton_login = nullptr;
  QVBoxLayout* verticalLayout_7 = nullptr;
  QWidget* widget_2 = nullptr;
  QLabel* label_tip = nullptr;
  QLabel* label_bg = nullptr;
  QPushButton* pushButton_setting = nullptr;
  QPushButton* pushButton_exit = nullptr;
  QPushButton* pushButton_faceCheck = nullptr;

  // Call it once, with a non-null window that has no layout yet, because Qt refuses a second
  // layout on the same widget. Another call would also replace the pointers while the first set of
  // widgets stayed in the window.
  void setupUi(QWidget* LoginWnd);
  // Valid only after setupUi, which already calls it.
  void retranslateUi(QWidget* LoginWnd);
};
