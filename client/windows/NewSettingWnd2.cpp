/*
 * Builds the settings window in code and reports changes of its four switches. SetupUi runs once,
 * from the constructor, and stacks five sections in one vertical layout, with small local
 * functions for the parts that repeat. A click on a switch passes through a slot that emits the
 * matching change signal; the Set methods move a switch without that signal, so a caller can put
 * in known values and get no echo. Nothing is saved here: that is left to whoever receives the
 * signals. The last section opens the network camera dialog, which is made once together with the
 * window.
 */
#include "NewSettingWnd2.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "MessageBoxForm.h"

#include "NetCameraSetting.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {

// The parent owns the frame and deletes it, so callers need not keep the pointer.
QFrame* Frame(QWidget* parent, const char* name) {
  auto* f = new QFrame(parent);
  f->setObjectName(name);
  f->setFrameShape(QFrame::StyledPanel);
  f->setFrameShadow(QFrame::Raised);
  return f;
}

// Takes the free width of a row and so pushes what follows to the right edge; one on each side of
// a label centres it between its neighbours. The layout that receives the spacer owns it.
QSpacerItem* Spacer() {
  return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// `text` is read as UTF-8, so the literals passed in must be compiled as UTF-8 or the Chinese
// titles come out garbled.
QLabel* Label(QWidget* parent, const char* name, const char* text) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setObjectName(name);
  return l;
}

}  // namespace

NewSettingWnd2::NewSettingWnd2(QWidget* parent)
    : UserDialog(parent), m_scale(ScreenScale::Primary(ScreenScale::kLarger)) {
  SetupUi();
  // Made after SetupUi, so that the loop over all push buttons at its end meets only this window's
  // own.
  m_pNetCameraSetting = new NetCameraSetting(this);
}

NewSettingWnd2::~NewSettingWnd2() = default;

// Call it once only: the layouts and connections would otherwise be set up twice. Sizes passed
// through s.X follow the screen scale, while plain numbers, such as the spacing of 6 or the
// 32-pixel section pictures, stay the same on every screen.
void NewSettingWnd2::SetupUi() {
  const ScreenScale& s = m_scale;
  setObjectName("NewSettingWnd2");
  setWindowTitle("NewSettingWnd2");
  setAttribute(Qt::WA_TranslucentBackground);
  resize(s.X(860), s.X(720));
  setStyleSheet("background-color:#ffffff;");

  frame_main = Frame(this, "frame_main");
  // Leaves a margin of 5 units on every side of the window: 5 + 850 + 5 = 860 across and 5 + 710 +
  // 5 = 720 down. Change these numbers together with the resize above.
  frame_main->setGeometry(s.X(5), s.X(5), s.X(850), s.X(710));
  auto* verticalLayout_6 = new QVBoxLayout(frame_main);
  verticalLayout_6->setObjectName("verticalLayout_6");
  verticalLayout_6->setSpacing(6);
  verticalLayout_6->setContentsMargins(0, 0, 0, 0);

  // QLabel derives from QFrame, so a "QFrame{border...}" rule on a box also reaches the labels
  // inside it. The zero border in the label's own style sheet keeps them from being outlined.
  const auto labelStyle = [&s](int font, const char* colour) -> QString {
    return Css("QLabel").Add("border:0px;").Font(s.X(font)).Color(colour);
  };
  const QString headingStyle = labelStyle(24, "#1E476A");
  const QString optionStyle = labelStyle(16, "#0D1D2A");
  const QString noteStyle = labelStyle(16, "#A2A2A2");
  const QString boxStyle = "QFrame{border: 1px solid #CBCBCB;}";
  // The picture hangs on the :checked state, so setChecked is all that is needed to change how a
  // switch looks.
  const QString switchStyle =
      "QPushButton {border-image: url(:/main/UI/UIImages/VideoMenu/model_select_left.png); "
      "border-radius:0px;}"
      "QPushButton:checked{ border-image: url(:/main/UI/UIImages/VideoMenu/model_select_right.png);border-"
      "radius:0px;}";

  // `box` is the side of the square icon, `w` and `h` the size of the button around it: 16, 48, 47
  // puts a 16-unit icon in a button of 48 by 47. All three are scaled here, so callers pass
  // unscaled numbers.
  auto titleButton = [&](QWidget* parent, const char* name, const char* picture, int box, int w, int h) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    const QPixmap pix =
        QPixmap(picture).scaled(s.X(box), s.X(box), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    b->setIcon(QIcon(pix));
    b->setText(QString());
    b->setFixedSize(s.X(w), s.X(h));
    b->setIconSize(QSize(s.X(box), s.X(box)));
    return b;
  };
  auto pictureLabel = [](QWidget* parent, const char* name, const char* picture) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setPixmap(QPixmap(picture).scaled(32, 32, Qt::KeepAspectRatio, Qt::FastTransformation));
    l->setScaledContents(true);
    l->setStyleSheet("QLabel{border:0px;}");
    l->setFixedSize(32, 32);
    return l;
  };
  // Makes a switch without connecting it; the connections follow at the end of SetupUi, once all
  // the buttons exist.
  auto makeSwitch = [&](QWidget* parent, const char* name, bool fixedWidth) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    QIcon icon;
    icon.addFile("UI/UIImages/VideoMenu/model_select_left.png", QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile("UI/UIImages/VideoMenu/model_select_right.png", QSize(), QIcon::Normal, QIcon::On);
    b->setIcon(icon);
    b->setIconSize(QSize(s.X(52), s.X(32)));
    // Without a fixed width the switch takes the width that its size hint and the row give it.
    if (fixedWidth) b->setFixedWidth(s.X(52));
    b->setStyleSheet(switchStyle);
    // Needed for the whole switch: a button that is not checkable never matches :checked, and its
    // clicked signal always carries false.
    b->setCheckable(true);
    return b;
  };
  // A box with an option title, a switch and an explanation.
  auto optionBox = [&](QWidget* parent, const char* frameName, const char* layoutName, const char* rowName,
                       const char* titleName, const char* title, QPushButton* sw, const char* noteName,
                       const char* note) {
    QFrame* box = Frame(parent, frameName);
    box->setStyleSheet(boxStyle);
    auto* v = new QVBoxLayout(box);
    v->setObjectName(layoutName);
    v->setSpacing(6);
    v->setContentsMargins(s.X(10), s.X(10), s.X(10), s.X(10));
    // Has no parent yet; it joins the box with v->addLayout below.
    auto* row = new QHBoxLayout();
    row->setObjectName(rowName);
    row->setSpacing(6);
    QLabel* t = Label(box, titleName, title);
    t->setStyleSheet(optionStyle);
    row->addWidget(t);
    row->addItem(Spacer());
    // The switch is made before its box exists, with the section frame as parent, so it is moved
    // into the box here.
    sw->setParent(box);
    row->addWidget(sw);
    v->addLayout(row);
    QLabel* n = Label(box, noteName, note);
    n->setStyleSheet(noteStyle);
    v->addWidget(n);
    // The row is returned beside the box so that a caller can still change its stretch factors.
    return std::make_pair(box, row);
  };
  auto heading = [&](QWidget* parent, const char* layoutName, QLabel* picture, const char* labelName,
                     const char* text, int left, int top, int right, int bottom) {
    auto* h = new QHBoxLayout();
    h->setObjectName(layoutName);
    h->setSpacing(s.X(10));
    // The margins are used as given, so callers scale them first; only the spacing is scaled here.
    h->setContentsMargins(left, top, right, bottom);
    h->addWidget(picture);
    QLabel* l = Label(parent, labelName, text);
    l->setStyleSheet(headingStyle);
    h->addWidget(l);
    h->addItem(Spacer());
    return h;
  };

  // 1. Title bar.
  QFrame* frame_wnd_title = Frame(frame_main, "frame_wnd_title");
  // The first four sections have fixed heights, so their stretch factor of 1 in the main layout
  // cannot make them taller.
  frame_wnd_title->setFixedHeight(s.X(48));
  auto* horizontalLayout = new QHBoxLayout(frame_wnd_title);
  horizontalLayout->setObjectName("horizontalLayout");
  horizontalLayout->setSpacing(0);
  horizontalLayout->setContentsMargins(s.X(10), 0, 0, 0);
  horizontalLayout->addWidget(Label(frame_wnd_title, "label_wnd_title", "Halvane2020"));
  horizontalLayout->addItem(Spacer());
  pushButton_min =
      titleButton(frame_wnd_title, "pushButton_min", ":/main/UI/UIImages/VideoMenu/min.png", 16, 48, 47);
  pushButton_close =
      titleButton(frame_wnd_title, "pushButton_close", ":/main/UI/UIImages/VideoMenu/close.png", 16, 48, 47);
  horizontalLayout->addWidget(pushButton_min);
  horizontalLayout->addWidget(pushButton_close);
  verticalLayout_6->addWidget(frame_wnd_title, 1);

  // 2. Heading strip.
  QFrame* frame_set_title = Frame(frame_main, "frame_set_title");
  frame_set_title->setFixedHeight(s.X(68));
  frame_set_title->setStyleSheet(
      QString("QFrame{border-bottom: %1px solid #DCDFE4;border-top: %2px solid #DCDFE4}")
          .arg(ScreenScale::Num(s.Xf(1)), ScreenScale::Num(s.Xf(1))));
  auto* horizontalLayout_2 = new QHBoxLayout(frame_set_title);
  horizontalLayout_2->setObjectName("horizontalLayout_2");
  horizontalLayout_2->setSpacing(6);
  horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
  pushButton_set_left = titleButton(frame_set_title, "pushButton_set_left",
                                    ":/main/UI/UIImages/VideoMenu/left.png", 24, 66, 66);
  horizontalLayout_2->addWidget(pushButton_set_left);
  // With a second spacer after the title, this centres it in the space to the right of the back
  // button, not in the whole strip.
  horizontalLayout_2->addItem(Spacer());
  QLabel* label_set_title = Label(frame_set_title, "label_set_title", "设置");
  label_set_title->setStyleSheet(labelStyle(24, "#000000"));
  horizontalLayout_2->addWidget(label_set_title);
  horizontalLayout_2->addItem(Spacer());
  verticalLayout_6->addWidget(frame_set_title, 1);

  // 3. Host section.
  QFrame* frame_set_maneger = Frame(frame_main, "frame_set_maneger");
  frame_set_maneger->setFixedHeight(s.X(192));
  auto* verticalLayout_7 = new QVBoxLayout(frame_set_maneger);
  verticalLayout_7->setObjectName("verticalLayout_7");
  verticalLayout_7->setSpacing(6);
  verticalLayout_7->setContentsMargins(0, 0, 0, 0);
  // The stretch factors 1 here and 2 for the row of boxes share out the section's height, so the
  // boxes get the larger part.
  verticalLayout_7->addLayout(heading(frame_set_maneger, "horizontalLayout_11",
                                      pictureLabel(frame_set_maneger, "label_manege_pix",
                                                   ":/main/UI/UIImages/VideoMenu/host_manege.png"),
                                      "label_manege_title", "作为主持人", s.X(9), s.X(9), s.X(9), s.X(9)),
                              1);
  auto* horizontalLayout_5 = new QHBoxLayout();
  horizontalLayout_5->setObjectName("horizontalLayout_5");
  horizontalLayout_5->setSpacing(s.X(10));
  horizontalLayout_5->setContentsMargins(s.X(30), s.X(15), s.X(20), s.X(30));
  // The switches are kept in members because the slots and the Set methods work on them later; the
  // boxes and labels are reached only through their parents.
  pushButton_autoconnect = makeSwitch(frame_set_maneger, "pushButton_autoconnect", true);
  pushButton_lockwhiteboard = makeSwitch(frame_set_maneger, "pushButton_lockwhiteboard", false);
  horizontalLayout_5->addWidget(optionBox(frame_set_maneger, "frame_5", "layout_manege", "horizontalLayout_3",
                                          "label_5", "自动连线", pushButton_autoconnect, "label_6",
                                          "允许参会者进入会议室时自动连线")
                                    .first);
  // Only the box is needed here, so the row in the second half of the pair is dropped and keeps
  // its default stretch.
  horizontalLayout_5->addWidget(optionBox(frame_set_maneger, "frame_6", "verticalLayout_2",
                                          "horizontalLayout_4", "label_7", "锁定白板",
                                          pushButton_lockwhiteboard, "label_8", "只允许主持人展示白板")
                                    .first);
  verticalLayout_7->addLayout(horizontalLayout_5, 2);
  verticalLayout_6->addWidget(frame_set_maneger, 1);

  // 4. Participant section.
  QFrame* frame_participate = Frame(frame_main, "frame_participate");
  frame_participate->setFixedHeight(s.X(195));
  auto* verticalLayout = new QVBoxLayout(frame_participate);
  verticalLayout->setObjectName("verticalLayout");
  verticalLayout->setSpacing(6);
  verticalLayout->setContentsMargins(0, 0, 0, 0);
  verticalLayout->addLayout(
      heading(frame_participate, "horizontalLayout_12",
              pictureLabel(frame_participate, "label_9", ":/main/UI/UIImages/VideoMenu/participant.png"),
              "label_10", "作为参会人", s.X(10), s.X(8), 0, s.X(8)),
      1);
  auto* horizontalLayout_6 = new QHBoxLayout();
  horizontalLayout_6->setObjectName("horizontalLayout_6");
  horizontalLayout_6->setSpacing(s.X(10));
  horizontalLayout_6->setContentsMargins(s.X(30), s.X(15), s.X(20), s.X(30));
  pushButton_pairtconnect = makeSwitch(frame_participate, "pushButton_pairtconnect", true);
  pushButton_opencamere = makeSwitch(frame_participate, "pushButton_opencamere", true);
  auto participantBox =
      optionBox(frame_participate, "frame_8", "verticalLayout_3", "horizontalLayout_7", "label_11",
                "自动连线", pushButton_pairtconnect, "label_12", "主持人允许自动连线时，进入会议自动连线");
  // The row holds the title at 0, the spacer at 1 and the switch at 2, which gives shares of
  // 1:2:1. The indexes depend on the order in which optionBox fills the row. The switch itself has
  // a fixed width and does not grow with its share.
  participantBox.second->setStretch(0, 1);
  participantBox.second->setStretch(1, 2);
  participantBox.second->setStretch(2, 1);
  horizontalLayout_6->addWidget(participantBox.first);
  horizontalLayout_6->addWidget(
      optionBox(frame_participate, "frame_9", "verticalLayout_4", "horizontalLayout_8", "label_13",
                "自动打开摄像头", pushButton_opencamere, "label_14", "进入视频会议时连线时自动打开摄像头")
          .first);
  verticalLayout->addLayout(horizontalLayout_6, 2);
  verticalLayout_6->addWidget(frame_participate, 1);

  // 5. Other settings.
  QFrame* frame_other = Frame(frame_main, "frame_other");
  auto* verticalLayout_8 = new QVBoxLayout(frame_other);
  verticalLayout_8->setObjectName("verticalLayout_8");
  verticalLayout_8->setSpacing(6);
  verticalLayout_8->setContentsMargins(0, 0, 0, 0);
  verticalLayout_8->addLayout(
      heading(frame_other, "horizontalLayout_13",
              pictureLabel(frame_other, "label_15", ":/main/UI/UIImages/VideoMenu/setting_2x.png"),
              "label_16", "其他设置", s.X(10), s.X(8), 0, s.X(8)));
  // This section is put together by hand, because its box holds a button that opens a dialog in
  // place of a switch, with title and note stacked on the left.
  QFrame* frame_11 = Frame(frame_other, "frame_11");
  auto* horizontalLayout_10 = new QHBoxLayout(frame_11);
  horizontalLayout_10->setObjectName("horizontalLayout_10");
  horizontalLayout_10->setSpacing(s.X(10));
  horizontalLayout_10->setContentsMargins(s.X(30), 0, s.X(20), s.X(20));
  QFrame* frame = Frame(frame_11, "frame");
  frame->setStyleSheet(boxStyle);
  auto* horizontalLayout_9 = new QHBoxLayout(frame);
  horizontalLayout_9->setObjectName("horizontalLayout_9");
  horizontalLayout_9->setSpacing(6);
  horizontalLayout_9->setContentsMargins(s.X(10), s.X(10), s.X(20), s.X(10));
  auto* verticalLayout_5 = new QVBoxLayout();
  verticalLayout_5->setObjectName("verticalLayout_5");
  verticalLayout_5->setSpacing(6);
  QLabel* label_17 = Label(frame, "label_17", "网络摄像头");
  label_17->setStyleSheet(optionStyle);
  QLabel* label_18 = Label(frame, "label_18", "添加/移除网络摄像头");
  label_18->setStyleSheet(noteStyle);
  verticalLayout_5->addWidget(label_17);
  verticalLayout_5->addWidget(label_18);
  horizontalLayout_9->addLayout(verticalLayout_5);
  pushButton_otherright = new QPushButton(frame);
  pushButton_otherright->setObjectName("pushButton_otherright");
  pushButton_otherright->setIcon(QIcon("UI/UIImages/VideoMenu/set_right.png"));
  pushButton_otherright->setMinimumSize(32, 32);
  pushButton_otherright->setStyleSheet(
      "QPushButton {border-image: url(:/main/UI/UIImages/VideoMenu/set_right.png); border-radius:0px;}");
  pushButton_otherright->setFixedSize(s.X(32), s.X(32));
  horizontalLayout_9->addWidget(pushButton_otherright);
  horizontalLayout_10->addWidget(frame, 1);
  horizontalLayout_10->addItem(Spacer());
  // Item 1 is the spacer. It gets the same stretch as the box at 0, so the box takes about half
  // the width, close to that of one box in the sections above.
  horizontalLayout_10->setStretch(1, 1);
  verticalLayout_8->addWidget(frame_11);
  // The only section without a fixed height, so it takes what is left. At a scale of 1 the others
  // use 48 + 68 + 192 + 195 = 503 and the four gaps 24, which leaves about 183 of the 710.
  verticalLayout_6->addWidget(frame_other, 1);

  // The back arrow and the close button do the same thing.
  connect(pushButton_set_left, &QPushButton::clicked, this, &NewSettingWnd2::onCloseClicked);
  connect(pushButton_close, &QPushButton::clicked, this, &NewSettingWnd2::onCloseClicked);
  connect(pushButton_min, &QPushButton::clicked, this, &NewSettingWnd2::onMinClicked);
  // The switches are connected by clicked, not toggled: clicked comes from the user's action and
  // carries the new state, while setChecked emits only toggled. With toggled, the Set methods
  // would send change signals as well.
  connect(pushButton_autoconnect, &QPushButton::clicked, this, &NewSettingWnd2::onTeacherAutoConnectClicked);
  connect(pushButton_lockwhiteboard, &QPushButton::clicked, this,
          &NewSettingWnd2::onTeacherLockWhiteBoardClicked);
  connect(pushButton_pairtconnect, &QPushButton::clicked, this, &NewSettingWnd2::onStudentAutoConnectClicked);
  connect(pushButton_opencamere, &QPushButton::clicked, this, &NewSettingWnd2::onStudentrAutoCameraClicked);
  connect(pushButton_otherright, &QPushButton::clicked, this, &NewSettingWnd2::onOtherClicked);

  // Uses the same 5 units as the margin around frame_main.
  corvane::ui::AddDropShadow(frame_main, this, Qt::black, 5 * s.fx());
  // The window has no OK step: Return must not press a button of its own accord (the first one
  // would minimise the window).
  for (QPushButton* b : findChildren<QPushButton*>())
    b->setAutoDefault(false);
}

int NewSettingWnd2::exec() {
  return UserDialog::exec();
}

// Like the three setters after it, moves the switch without running the connected slot, so no
// change signal goes out. Needs the buttons from SetupUi, which exist as soon as the constructor
// has run.
void NewSettingWnd2::SetTeacherAutoConnect(bool bChecked) {
  pushButton_autoconnect->setChecked(bChecked);
}
void NewSettingWnd2::SetTeacherLockWhiteBoard(bool bChecked) {
  pushButton_lockwhiteboard->setChecked(bChecked);
}
void NewSettingWnd2::SetStudentAutoConnect(bool bChecked) {
  pushButton_pairtconnect->setChecked(bChecked);
}
void NewSettingWnd2::SetStudentAutoCamera(bool bChecked) {
  pushButton_opencamere->setChecked(bChecked);
}

// Hides the window and destroys nothing, so the switches keep their positions for the next exec().
void NewSettingWnd2::onCloseClicked(bool) {
  setVisible(false);
}
void NewSettingWnd2::onMinClicked() {
  showMinimized();
}

// After a click the button already has this state and setChecked changes nothing. When the slot is
// called directly, that line brings the switch into step before the signal goes out. The other
// three switch slots work the same way.
void NewSettingWnd2::onTeacherAutoConnectClicked(bool bChecked) {
  pushButton_autoconnect->setChecked(bChecked);
  emit TeacherAutoConnectChanged(bChecked);
}

void NewSettingWnd2::onTeacherLockWhiteBoardClicked(bool bChecked) {
  pushButton_lockwhiteboard->setChecked(bChecked);
  emit TeacherLockWhiteBoardChanged(bChecked);
}

void NewSettingWnd2::onStudentAutoConnectClicked(bool bChecked) {
  pushButton_pairtconnect->setChecked(bChecked);
  emit StudentAutoConnectChanged(bChecked);
}

// Emits the signal even when the switch already had this state, since the old value is not
// compared.
void NewSettingWnd2::onStudentrAutoCameraClicked(bool bChecked) {
  pushButton_opencamere->setChecked(bChecked);
  emit StudentrAutoCameraChanged(bChecked);
}

void NewSettingWnd2::onOtherClicked(bool) {
  // Runs the same dialog object each time, so rows that were edited and then cancelled are still
  // there when it is opened again.
  m_pNetCameraSetting->exec();
}
