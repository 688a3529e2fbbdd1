/*
 * Builds the log-in window's widget tree in code: a head, two entry columns with a separator
 * between them, and a bottom band, held by nested box layouts whose stretch factors divide the
 * space. setupUi creates the tree from the outside in and calls retranslateUi near its end, once
 * the widgets that receive texts exist. Apart from the title bar, the layouts place only container
 * widgets. The labels, fields and buttons inside those containers get a parent but no position, so
 * the code that uses the form has to set their geometry.
 */
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>

#include "LoginWndForm.h"

namespace {

// Hands the pointer back with its own type, so a widget can be created, named and assigned in one
// expression. The "#" selectors of the style sheet match on this name.
template <typename T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// The layout is made without a parent and belongs to nobody until addLayout hands it to an outer
// layout, so each one made here has to be added somewhere. Spacing is set outright because the
// default would come from the outer layout or the widget style.
QVBoxLayout* VBox(const char* name, int spacing) {
  auto* l = new QVBoxLayout();
  l->setObjectName(name);
  l->setSpacing(spacing);
  l->setContentsMargins(0, 0, 0, 0);
  return l;
}

// Same ownership rule as VBox, for a row instead of a column.
QHBoxLayout* HBox(const char* name, int spacing) {
  auto* l = new QHBoxLayout();
  l->setObjectName(name);
  l->setSpacing(spacing);
  l->setContentsMargins(0, 0, 0, 0);
  return l;
}

}  // namespace

// Creation order matters twice: among siblings a later widget lies above an earlier one, and by
// default the Tab key visits the fields in that order. The setStretch indexes count items in the
// order they were added, so inserting an item shifts the ones after it.
void Ui_LoginWnd::setupUi(QWidget* LoginWnd) {
  // A name the caller has already set is kept; the QDialog#LoginWnd rule below then matches only
  // if that name is also LoginWnd.
  if (LoginWnd->objectName().isEmpty()) LoginWnd->setObjectName("LoginWnd");
  LoginWnd->resize(837, 680);
  // The QFrame rule also reaches the labels, because QLabel derives from QFrame. The button rules
  // depend on the object names given further down, so renaming a button there drops its colours.
  LoginWnd->setStyleSheet(
      "QDialog#LoginWnd{background-color:#ffffff;}"
      "QPushButton#pushButton_login_zovavir, "
      "QPushButton#pushButton_login{background-color:#1E476A;color:#ffffff;}"
      "QPushButton#pushButton_login_zovavir:hover, "
      "QPushButton#pushButton_login:hover{background-color:#3169f0;}"
      "QFrame{background-color:#ffffff;border:none;border-radius:10px;}");

  verticalLayout_11 = new QVBoxLayout(LoginWnd);
  verticalLayout_11->setObjectName("verticalLayout_11");
  verticalLayout_11->setSpacing(0);
  verticalLayout_11->setContentsMargins(0, 0, 0, 0);
  frame = Named(new QFrame(LoginWnd), "frame");
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  // frame gets no layout of its own, so layoutWidget does not follow its size: it keeps its
  // geometry until someone sets it.
  layoutWidget = Named(new QWidget(frame), "layoutWidget");
  verticalLayout_10 = new QVBoxLayout(layoutWidget);
  verticalLayout_10->setObjectName("verticalLayout_10");
  verticalLayout_10->setSpacing(0);
  verticalLayout_10->setContentsMargins(0, 0, 0, 0);

  // Head: title bar above the header panel.
  verticalLayout = VBox("verticalLayout", 0);
  horizontalLayout_6 = HBox("horizontalLayout_6", 6);
  label_title = Named(new QLabel(layoutWidget), "label_title");
  horizontalLayout_6->addWidget(label_title);
  // Takes up the free width, which pushes the two buttons to the right end, and asks for a row 28
  // pixels high.
  horizontalSpacer = new QSpacerItem(0, 28, QSizePolicy::Expanding, QSizePolicy::Minimum);
  horizontalLayout_6->addItem(horizontalSpacer);
  pushButton_min = Named(new QPushButton(layoutWidget), "pushButton_min");
  pushButton_min->setAutoFillBackground(true);
  horizontalLayout_6->addWidget(pushButton_min);
  pushButton_close = Named(new QPushButton(layoutWidget), "pushButton_close");
  pushButton_close->setAutoFillBackground(true);
  horizontalLayout_6->addWidget(pushButton_close);
  verticalLayout->addLayout(horizontalLayout_6);
  horizontalLayout_75 = HBox("horizontalLayout_75", 0);
  horizontalLayout_5 = HBox("horizontalLayout_5", 0);
  widget_3 = Named(new QWidget(layoutWidget), "widget_3");
  // Created first, so it lies beneath the other labels of widget_3.
  label_title_bg = Named(new QLabel(widget_3), "label_title_bg");
  label_title_bg->setPixmap(QPixmap(":/Login/UI/UIImages/login/five.png"));
  label_title_bg->setScaledContents(true);
  label_title_bg->setAlignment(Qt::AlignCenter);
  label_day = Named(new QLabel(widget_3), "label_day");
  label_day->setAlignment(Qt::AlignCenter);
  label = Named(new QLabel(widget_3), "label");
  label->setAlignment(Qt::AlignCenter);
  label_log = Named(new QLabel(widget_3), "label_log");
  label_log->setAttribute(Qt::WA_TranslucentBackground);
  label_log->setScaledContents(true);
  label_title2 = Named(new QLabel(widget_3), "label_title2");
  horizontalLayout_5->addWidget(widget_3);
  horizontalLayout_75->addLayout(horizontalLayout_5);
  verticalLayout->addLayout(horizontalLayout_75);
  // One share for the title bar, three for the header panel: a head 240 pixels high splits into 60
  // and 180.
  verticalLayout->setStretch(0, 1);
  verticalLayout->setStretch(1, 3);
  verticalLayout_10->addLayout(verticalLayout);

  // Body: guest column, separator, account column; the bottom band below.
  verticalLayout_9 = VBox("verticalLayout_9", 0);
  horizontalLayout_8 = HBox("horizontalLayout_8", 0);
  verticalLayout_5 = VBox("verticalLayout_5", 0);
  verticalLayout_18 = VBox("verticalLayout_18", 0);
  widget_login_left_up = Named(new QWidget(layoutWidget), "widget_login_left_up");
  label_login_zovavir = Named(new QLabel(widget_login_left_up), "label_login_zovavir");
  pZovavirCodeEdit = Named(new QLineEdit(widget_login_left_up), "pZovavirCodeEdit");
  pZovavirUserNameEdit = Named(new QLineEdit(widget_login_left_up), "pZovavirUserNameEdit");
  verticalLayout_18->addWidget(widget_login_left_up);
  verticalLayout_5->addLayout(verticalLayout_18);
  verticalLayout_3 = VBox("verticalLayout_3", 6);
  widget_Login_left_down = Named(new QWidget(layoutWidget), "widget_Login_left_down");
  pushButton_login_zovavir = Named(new QPushButton(widget_Login_left_down), "pushButton_login_zovavir");
  verticalLayout_3->addWidget(widget_Login_left_down);
  verticalLayout_5->addLayout(verticalLayout_3);
  // The entry fields get two thirds of the column's height and the button area one third; the
  // right column uses the same ratio, which keeps both buttons level.
  verticalLayout_5->setStretch(0, 2);
  verticalLayout_5->setStretch(1, 1);
  horizontalLayout_8->addLayout(verticalLayout_5);

  horizontalLayout_7 = HBox("horizontalLayout_7", 0);
  widget = Named(new QWidget(layoutWidget), "widget");
  line = Named(new QFrame(widget), "line");
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  horizontalLayout_7->addWidget(widget);
  horizontalLayout_8->addLayout(horizontalLayout_7);

  verticalLayout_6 = VBox("verticalLayout_6", 0);
  verticalLayout_19 = VBox("verticalLayout_19", 0);
  widget_login_right_up = Named(new QWidget(layoutWidget), "widget_login_right_up");
  label_login = Named(new QLabel(widget_login_right_up), "label_login");
  pUserNameEdit = Named(new QLineEdit(widget_login_right_up), "pUserNameEdit");
  pPassWordEdit = Named(new QLineEdit(widget_login_right_up), "pPassWordEdit");
  pushButton = Named(new QPushButton(widget_login_right_up), "pushButton");
  pushButton_forgetPass = Named(new QPushButton(widget_login_right_up), "pushButton_forgetPass");
  pushButton_savePass = Named(new QPushButton(widget_login_right_up), "pushButton_savePass");
  // Each click flips the checked state, so the button itself remembers the choice.
  pushButton_savePass->setCheckable(true);
  label_saveState = Named(new QLabel(widget_login_right_up), "label_saveState");
  verticalLayout_19->addWidget(widget_login_right_up);
  verticalLayout_6->addLayout(verticalLayout_19);
  verticalLayout_4 = VBox("verticalLayout_4", 6);
  widget_Login = Named(new QWidget(layoutWidget), "widget_Login");
  pushButton_login = Named(new QPushButton(widget_Login), "pushButton_login");
  verticalLayout_4->addWidget(widget_Login);
  verticalLayout_6->addLayout(verticalLayout_4);
  verticalLayout_6->setStretch(0, 2);
  verticalLayout_6->setStretch(1, 1);
  horizontalLayout_8->addLayout(verticalLayout_6);
  // The columns get 20 shares each and the separator one: of 820 pixels that is 400, 20 and 400.
  horizontalLayout_8->setStretch(0, 20);
  horizontalLayout_8->setStretch(1, 1);
  horizontalLayout_8->setStretch(2, 20);
  verticalLayout_9->addLayout(horizontalLayout_8);

  verticalLayout_7 = VBox("verticalLayout_7", 0);
  widget_2 = Named(new QWidget(layoutWidget), "widget_2");
  label_tip = Named(new QLabel(widget_2), "label_tip");
  label_tip->setAlignment(Qt::AlignCenter);
  // Starts above label_tip and beneath the three buttons, which are created after it.
  label_bg = Named(new QLabel(widget_2), "label_bg");
  pushButton_setting = Named(new QPushButton(widget_2), "pushButton_setting");
  pushButton_setting->setAutoFillBackground(true);
  pushButton_setting->setIcon(QIcon(":/main/UI/UIImages/main/icon_16.png"));
  pushButton_exit = Named(new QPushButton(widget_2), "pushButton_exit");
  pushButton_exit->setIcon(QIcon(":/List/UI/UIImages/login/exit.png"));
  pushButton_exit->setIconSize(QSize(16, 16));
  pushButton_faceCheck = Named(new QPushButton(widget_2), "pushButton_faceCheck");
  pushButton_faceCheck->setAutoFillBackground(true);
  verticalLayout_7->addWidget(widget_2);
  verticalLayout_9->addLayout(verticalLayout_7);
  verticalLayout_9->setStretch(0, 5);
  verticalLayout_9->setStretch(1, 1);
  verticalLayout_10->addLayout(verticalLayout_9);
  // Head to body is 13 to 24: with layoutWidget 740 pixels high, the head gets 260 and the body
  // 480, which the 5 to 1 split above divides into 400 and 80.
  verticalLayout_10->setStretch(0, 13);
  verticalLayout_10->setStretch(1, 24);

  // Puts the frame under the window's layout; with zero margins it then fills the window and
  // follows its size.
  verticalLayout_11->addWidget(frame);

  QFont yahei;
  yahei.setFamily(QString::fromUtf8("微软雅黑"));
  label_title->setFont(yahei);
  label_title_bg->setFont(yahei);

  // Has to come after the last widget is created, since it uses the pointers without checking
  // them.
  retranslateUi(LoginWnd);
  // Clears only the explicit default mark; the auto-default behaviour that push buttons have
  // inside a QDialog is untouched.
  pushButton_setting->setDefault(false);
}

// The texts are fixed and go through no translation lookup. A repeated call overwrites whatever
// texts were set on these widgets in the meantime.
void Ui_LoginWnd::retranslateUi(QWidget* LoginWnd) {
  LoginWnd->setWindowTitle(QString::fromUtf8("登录"));
  label_title->setText(QString());
  pushButton_min->setText("PushButton");
  pushButton_close->setText("PushButton");
  label_title_bg->setText(QString());
  label_day->setText(QString());
  label->setText(QString());
  label_log->setText(QString());
  label_title2->setText("TextLabel");
  label_login_zovavir->setText(QString::fromUtf8(" 加入"));
  pushButton_login_zovavir->setText(QString::fromUtf8("加入"));
  label_login->setText(QString::fromUtf8("登录"));
  pushButton->setText("PushButton");
  pushButton_forgetPass->setText("PushButton");
  pushButton_savePass->setText(QString());
  label_saveState->setText("TextLabel");
  pushButton_login->setText(QString::fromUtf8("登录"));
  label_tip->setText(QString());
  label_bg->setText(QString());
  pushButton_setting->setText(QString());
  pushButton_exit->setText(QString());
  pushButton_faceCheck->setText("PushButton");
}
