/*
 * Builds the about box in two passes and hides it when its close button is clicked. The form's
 * setupUi creates the widgets with unscaled default sizes and texts; the window's constructor then
 * sets scaled geometry, styles and icons over them. The constructor must therefore run setupUi
 * before it touches a widget of the form. The version text comes from one static function that
 * both passes use.
 */
#include "AboutWnd.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "MessageBoxForm.h"

using corvane::ui::ScreenScale;

// Creates the widget tree only: the outer frame holds a title bar and, below it, frame_3. That
// lower frame has no layout, so its labels stay unplaced until the constructor gives them a
// geometry. Each widget has a parent that deletes it, so the form's pointers own nothing.
void Ui_AboutWnd::setupUi(QWidget* AboutWnd) {
  if (AboutWnd->objectName().isEmpty()) AboutWnd->setObjectName("AboutWnd");
  AboutWnd->resize(463, 448);
  frame = new QFrame(AboutWnd);
  frame->setObjectName("frame");
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  verticalLayout = new QVBoxLayout(frame);
  verticalLayout->setSpacing(6);
  verticalLayout->setObjectName("verticalLayout");
  verticalLayout->setContentsMargins(0, 0, 0, 0);
  frame_title = new QFrame(frame);
  frame_title->setObjectName("frame_title");
  frame_title->setFrameShape(QFrame::StyledPanel);
  frame_title->setFrameShadow(QFrame::Raised);
  horizontalLayout = new QHBoxLayout(frame_title);
  horizontalLayout->setSpacing(6);
  horizontalLayout->setObjectName("horizontalLayout");
  horizontalLayout->setContentsMargins(0, 0, 0, 0);
  label_title = new QLabel(frame_title);
  label_title->setObjectName("label_title");
  horizontalLayout->addWidget(label_title);
  horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
  horizontalLayout->addItem(horizontalSpacer);
  pushButton_close = new QPushButton(frame_title);
  pushButton_close->setObjectName("pushButton_close");
  horizontalLayout->addWidget(pushButton_close);
  verticalLayout->addWidget(frame_title);
  frame_3 = new QFrame(frame);
  frame_3->setObjectName("frame_3");
  frame_3->setFrameShape(QFrame::StyledPanel);
  frame_3->setFrameShadow(QFrame::Raised);
  label_pix = new QLabel(frame_3);
  label_pix->setObjectName("label_pix");
  label_product = new QLabel(frame_3);
  label_product->setObjectName("label_product");
  label_editionTitle = new QLabel(frame_3);
  label_editionTitle->setObjectName("label_editionTitle");
  label_edition = new QLabel(frame_3);
  label_edition->setObjectName("label_edition");
  label_copyright = new QLabel(frame_3);
  label_copyright->setObjectName("label_copyright");
  verticalLayout->addWidget(frame_3);
  // The stretch shares out the height 1 to 8. At scale 1 the frame is 453 high; less the spacing
  // of 6, about 50 goes to the title bar and 397 to the rest.
  verticalLayout->setStretch(0, 1);
  verticalLayout->setStretch(1, 8);
  retranslateUi(AboutWnd);
}

void Ui_AboutWnd::retranslateUi(QWidget* AboutWnd) {
  AboutWnd->setWindowTitle("AboutWnd");
  label_title->setText(QString::fromUtf8("关于Halvane2020"));
  pushButton_close->setText(QString());
  label_product->setText("Halvane2020");
  label_editionTitle->setText(QString::fromUtf8("软件版本"));
  label_edition->setText(AboutWnd::Version());
  label_copyright->setText(QString::fromUtf8("© 2020 Halvane 版权所有"));
}

// Static, so it needs no finished window while the form is being filled. The literal lasts for the
// whole run, so a caller may keep the pointer.
const char* AboutWnd::Version() {
  return "2.0.1";
}

AboutWnd::AboutWnd(QWidget* parent) : BaseWnd(parent) {
  ui.setupUi(this);
  const ScreenScale& s = m_scale;
  // Heights use s.X as well, because both factors of this scale are equal. The frame is inset by 5
  // on each side (5 + 290 + 5 = 300 and 5 + 453 + 5 = 463), which leaves a margin around it for
  // the drop shadow.
  resize(s.X(300), s.X(463));
  ui.frame->setGeometry(s.X(5), s.X(5), s.X(290), s.X(453));

  ui.horizontalLayout->setContentsMargins(s.X(20), 0, 0, 0);
  // Takes the font size in design pixels and scales it, so the calls below pass unscaled numbers.
  const auto style = [&s](double size, const char* colour) { return PlainLabelStyle(s.X(size), colour); };
  ui.label_title->setStyleSheet(style(16, "#000000"));
  ui.label_title->setText(QString::fromUtf8("关于Halvane2020"));
  ui.frame_title->setStyleSheet(TitleLineStyle());

  connect(ui.pushButton_close, &QPushButton::clicked, this, &AboutWnd::onCloseClicked);
  // The button is 48 by 47 but its picture only 16 by 16, which gives a click area larger than the
  // cross.
  SetButtonIcon(ui.pushButton_close, ":/main/UI/UIImages/VideoMenu/close.png", s.X(48), s.X(47), s.X(16), s.X(16));

  // This and the label positions below count from the corner of frame_3, under the title bar, not
  // from the window's corner.
  ui.label_pix->setGeometry(s.X(118), s.X(38), s.X(64), s.X(64));
  ui.label_pix->setPixmap(QPixmap(":/main/UI/UIImages/VideoMenu/2020logo.png")
                              .scaled(s.X(64), s.X(64), Qt::KeepAspectRatio, Qt::FastTransformation));
  ui.label_pix->setScaledContents(true);

  const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
  ui.label_product->setGeometry(s.X(100), s.X(105), s.X(100), s.X(30));
  ui.label_product->setStyleSheet(style(16, "#000000"));
  ui.label_product->setText("Halvane2020");
  ui.label_product->setAlignment(centred);

  ui.label_editionTitle->setGeometry(s.X(120), s.X(170), s.X(60), s.X(30));
  ui.label_editionTitle->setStyleSheet(style(14, "#ADADAD"));
  ui.label_editionTitle->setText(QString::fromUtf8("软件版本"));
  ui.label_editionTitle->setAlignment(centred);

  ui.label_edition->setGeometry(s.X(120), s.X(200), s.X(60), s.X(30));
  ui.label_edition->setStyleSheet(style(18, "#000000"));
  ui.label_edition->setText(Version());
  ui.label_edition->setAlignment(centred);

  ui.label_copyright->setGeometry(s.X(50), s.X(350), s.X(200), s.X(30));
  ui.label_copyright->setStyleSheet(style(14, "#ADADAD"));
  ui.label_copyright->setAlignment(centred);

  corvane::ui::AddDropShadow(ui.frame, this, Qt::gray, s.X(4));
}

AboutWnd::~AboutWnd() = default;

// Hiding keeps the window and its widgets, so showing it again rebuilds nothing.
void AboutWnd::onCloseClicked(bool) {
  setVisible(false);
}
