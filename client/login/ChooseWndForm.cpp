/*
 * Builds the home window's fixed 860 x 720 form in one pass and then fills in its texts. A column
 * of nested layouts shares the height between title bar, banner, main panel and bottom bar by
 * stretch factors, while the contents of the last three sit at fixed coordinates inside plain
 * container widgets. The layouts therefore size the containers but never move what is in them. Qt
 * parents own the objects; the struct only records pointers, which dangle once the dialog is
 * destroyed.
 */
#include "ChooseWndForm.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

// Call this once per record, before any pointer is used: a second call would build another set of
// widgets and overwrite the pointers to the first. Creation order matters, because later siblings
// are stacked above earlier ones.
void Ui_ChooseWnd::setupUi(QDialog* ChooseWnd) {
  ChooseWnd->setObjectName("ChooseWnd");
  ChooseWnd->resize(860, 720);
  // The # selectors match object names, so renaming the dialog, the join button or widget_2
  // silently drops its colours. The QFrame rule also reaches the labels, since QLabel derives from
  // QFrame.
  ChooseWnd->setStyleSheet(
      "QDialog#ChooseWnd{background-color:#ffffff;}"
      "QPushButton#pushButton_login_zovavir{background-color:#1E476A;color:#ffffff;}"
      "QPushButton#pushButton_login_zovavir:hover{background-color:#3169f0;}"
      "QWidget#widget_2{background-color:#f2f2f5;}"
      "QFrame{background-color:#ffffff;border:0px;border-radius:10px;}");

  frame = new QFrame(ChooseWnd);
  frame->setObjectName("frame");
  frame->setGeometry(0, 0, 860, 720);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);

  // The dialog itself has no layout, so resizing it does not resize this widget; whoever changes
  // the window size must set this geometry too. It covers the same rectangle as frame and, being
  // created later, lies on top of it.
  layoutWidget = new QWidget(ChooseWnd);
  layoutWidget->setObjectName("layoutWidget");
  layoutWidget->setGeometry(0, 0, 860, 720);
  verticalLayout_2 = new QVBoxLayout(layoutWidget);
  verticalLayout_2->setObjectName("verticalLayout_2");
  verticalLayout_2->setSpacing(6);
  verticalLayout_2->setContentsMargins(0, 0, 0, 0);

  // Title bar and banner.
  verticalLayout = new QVBoxLayout();
  verticalLayout->setObjectName("verticalLayout");
  verticalLayout->setSpacing(0);
  horizontalLayout_6 = new QHBoxLayout();
  horizontalLayout_6->setObjectName("horizontalLayout_6");
  horizontalLayout_6->setSpacing(20);
  horizontalLayout_6->setContentsMargins(16, 0, 10, 0);
  label_title = new QLabel(layoutWidget);
  label_title->setObjectName("label_title");
  label_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalLayout_6->addWidget(label_title);
  // The expanding spacer takes the spare width, which keeps the title on the left and the two
  // buttons on the right; its height of 28 is also a minimum for the bar.
  horizontalSpacer = new QSpacerItem(0, 28, QSizePolicy::Expanding, QSizePolicy::Minimum);
  horizontalLayout_6->addItem(horizontalSpacer);
  pushButton_min = new QPushButton(layoutWidget);
  pushButton_min->setObjectName("pushButton_min");
  horizontalLayout_6->addWidget(pushButton_min);
  pushButton_exit = new QPushButton(layoutWidget);
  pushButton_exit->setObjectName("pushButton_exit");
  horizontalLayout_6->addWidget(pushButton_exit);
  verticalLayout->addLayout(horizontalLayout_6, 48);

  horizontalLayout_75 = new QHBoxLayout();
  horizontalLayout_75->setObjectName("horizontalLayout_75");
  horizontalLayout_75->setSpacing(0);
  horizontalLayout_5 = new QHBoxLayout();
  horizontalLayout_5->setObjectName("horizontalLayout_5");
  horizontalLayout_5->setSpacing(0);
  widget_3 = new QWidget(layoutWidget);
  widget_3->setObjectName("widget_3");
  // Created before the other banner labels so that it stays behind them.
  label_title_bg = new QLabel(widget_3);
  label_title_bg->setObjectName("label_title_bg");
  label_title_bg->setGeometry(0, 1, 860, 170);
  label_day = new QLabel(widget_3);
  label_day->setObjectName("label_day");
  label_day->setGeometry(86, 110, 100, 22);
  label = new QLabel(widget_3);
  label->setObjectName("label");
  label->setGeometry(200, 110, 180, 22);
  label_log = new QLabel(widget_3);
  label_log->setObjectName("label_log");
  label_log->setGeometry(81, 39, 48, 48);
  label_title_big = new QLabel(widget_3);
  label_title_big->setObjectName("label_title_big");
  label_title_big->setGeometry(150, 39, 160, 50);
  horizontalLayout_5->addWidget(widget_3);
  horizontalLayout_75->addLayout(horizontalLayout_5);
  verticalLayout->addLayout(horizontalLayout_75, 85);
  // Stretch 14 here against 24 below: of the 714 pixels left after the 6 pixel spacing, about 263
  // go to title bar and banner and 451 to the rest, as long as no size limit interferes.
  verticalLayout_2->addLayout(verticalLayout, 14);

  // Main panel and bottom bar.
  verticalLayout_3 = new QVBoxLayout();
  verticalLayout_3->setObjectName("verticalLayout_3");
  verticalLayout_3->setSpacing(6);
  verticalLayout_18 = new QVBoxLayout();
  verticalLayout_18->setObjectName("verticalLayout_18");
  verticalLayout_18->setContentsMargins(0, 16, 0, 0);
  widget_login_left_up = new QWidget(layoutWidget);
  widget_login_left_up->setObjectName("widget_login_left_up");
  pushButton_audio = new QPushButton(widget_login_left_up);
  pushButton_audio->setObjectName("pushButton_audio");
  pushButton_audio->setGeometry(392, 110, 88, 88);
  pushButton_arrange = new QPushButton(widget_login_left_up);
  pushButton_arrange->setObjectName("pushButton_arrange");
  pushButton_arrange->setGeometry(592, 110, 88, 88);
  pushButton_share = new QPushButton(widget_login_left_up);
  pushButton_share->setObjectName("pushButton_share");
  pushButton_share->setGeometry(560, 110, 88, 88);
  // Disabled and explicitly hidden, so showing the parent does not bring it up. Its rectangle (x
  // 560 to 648) overlaps pushButton_arrange (592 to 680) in the same row, so the two cannot be
  // shown together at these positions.
  pushButton_share->setEnabled(false);
  pushButton_share->setVisible(false);
  pushButton_login_zovavir = new QPushButton(widget_login_left_up);
  pushButton_login_zovavir->setObjectName("pushButton_login_zovavir");
  // The form leaves the row to the left of x 514 empty; the code field is not one of its widgets.
  pushButton_login_zovavir->setGeometry(514, 30, 171, 40);
  // Each caption is centred under its button to within two pixels: the video button's centre is
  // 172 + 44 = 216, this label's 187 + 27.5 = 214.5. Move both together.
  label_video = new QLabel(widget_login_left_up);
  label_video->setObjectName("label_video");
  label_video->setGeometry(187, 210, 55, 20);
  label_audio = new QLabel(widget_login_left_up);
  label_audio->setObjectName("label_audio");
  label_audio->setGeometry(407, 210, 55, 20);
  label_arrange = new QLabel(widget_login_left_up);
  label_arrange->setObjectName("label_arrange");
  label_arrange->setGeometry(610, 210, 55, 20);
  label_share = new QLabel(widget_login_left_up);
  label_share->setObjectName("label_share");
  label_share->setGeometry(565, 210, 100, 20);
  label_share->setVisible(false);
  label_tip = new QLabel(widget_login_left_up);
  label_tip->setObjectName("label_tip");
  label_tip->setGeometry(10, 250, 840, 51);
  label_tip->setAlignment(Qt::AlignCenter);
  pushButton_video = new QPushButton(widget_login_left_up);
  pushButton_video->setObjectName("pushButton_video");
  pushButton_video->setGeometry(172, 110, 88, 88);
  progressBar = new QProgressBar(widget_login_left_up);
  progressBar->setObjectName("progressBar");
  progressBar->setGeometry(290, 270, 230, 25);
  // An equal minimum and maximum of 0 makes Qt show a busy animation instead of a percentage. The
  // bar lies within label_tip's rectangle and above it, so while visible it covers the middle of
  // the tip.
  progressBar->setRange(0, 0);
  progressBar->setTextVisible(false);
  progressBar->setVisible(false);
  verticalLayout_18->addWidget(widget_login_left_up);
  verticalLayout_3->addLayout(verticalLayout_18, 8);

  verticalLayout_5 = new QVBoxLayout();
  verticalLayout_5->setObjectName("verticalLayout_5");
  verticalLayout_5->setSpacing(6);
  widget_2 = new QWidget(layoutWidget);
  widget_2->setObjectName("widget_2");
  // Lets the style sheet's background be painted for this plain widget.
  widget_2->setAttribute(Qt::WA_StyledBackground, true);
  label_bg = new QLabel(widget_2);
  label_bg->setObjectName("label_bg");
  label_bg->setGeometry(0, 0, 859, 48);
  pushButton_setting = new QPushButton(widget_2);
  pushButton_setting->setObjectName("pushButton_setting");
  // Bar items are centred on the 48 pixel background: (48 - 30) / 2 = 9 here, (48 - 36) / 2 = 6
  // for the face-check button.
  pushButton_setting->setGeometry(775, 9, 30, 30);
  pushButton_user = new QPushButton(widget_2);
  pushButton_user->setObjectName("pushButton_user");
  pushButton_user->setGeometry(815, 9, 30, 30);
  pushButton_faceCheck = new QPushButton(widget_2);
  pushButton_faceCheck->setObjectName("pushButton_faceCheck");
  pushButton_faceCheck->setGeometry(10, 6, 147, 36);
  pushButton_faceCheck->setVisible(false);
  verticalLayout_5->addWidget(widget_2);
  verticalLayout_3->addLayout(verticalLayout_5, 1);
  verticalLayout_2->addLayout(verticalLayout_3, 24);

  // Has to come last, since it dereferences pointers assigned above.
  retranslateUi(ChooseWnd);
}

// Calling this again at run time also blanks the labels set to an empty string, so any tip, day or
// title text written since then is lost and must be set again.
void Ui_ChooseWnd::retranslateUi(QDialog* ChooseWnd) {
  ChooseWnd->setWindowTitle(QString::fromUtf8("登录"));
  label_title->setText(QString());
  pushButton_min->setText(QString());
  pushButton_exit->setText(QString());
  label_day->setText(QString());
  label->setText(QString());
  label_title_big->setText(QString());
  pushButton_login_zovavir->setText(QString::fromUtf8("加入"));
  label_video->setText(QString::fromUtf8("视频会议"));
  label_audio->setText(QString::fromUtf8("语音会议"));
  label_arrange->setText(QString::fromUtf8("会议安排"));
  label_share->setText(QString::fromUtf8("超清屏幕共享"));
  label_tip->setText(QString());
  pushButton_faceCheck->setText(QString::fromUtf8("  人脸识别入会"));
}
