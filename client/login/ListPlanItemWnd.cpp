/*
 * Lays out one meeting row from design coordinates scaled to the screen: title, day and time on
 * the left, marks and an optional enter button on the right. The constructor does nearly all the
 * work, and the meeting's data stays fixed afterwards. A click on the button emits enterZovavir
 * with the row's code and blocks the button for a while. SetSelected changes the look of a chosen
 * row by swapping style sheets.
 */
#include "ListPlanItemWnd.h"
#include "PlainText.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVariant>
#include <algorithm>

using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {

// Qt 5 style sheets take whole pixels only (a fractional size is dropped and the label falls back
// to the default font): every font size is the scaled design size cut to an integer.
QString SmallText(int px) {
  // The row's own sheet puts a border on every QWidget, child labels included, so each label takes
  // it off again.
  return Css("QLabel").Add("border:0px;").Font(px);
}

}  // namespace

// The code "abc12345" shows as 12345 after the prefix; a code of three characters or fewer leaves
// the prefix alone.
QString ListPlanItemWnd::IdText(const QString& code) {
  return QString::fromUtf8("会议ID:") + code.mid(3);
}

ListPlanItemWnd::ListPlanItemWnd(const QString& title, const QString& day, const QString& timeRange,
                                 const QString& code, bool chatProduct, bool needFace, int state, int width,
                                 bool showEnter, QWidget* parent)
    : QWidget(parent),
      m_scale(ScreenScale::Primary(ScreenScale::kLarger)),
      m_strZovavirCode(code),
      m_bChatProduct(chatProduct),
      m_bNeedFace(needFace),
      m_nState(state) {
  const ScreenScale& s = m_scale;
  auto geo = [&s](QWidget* w, int x, int y, int wd, int ht) {
    w->setGeometry(s.X(x), s.Y(y), s.X(wd), s.Y(ht));
  };
  setObjectName("ListPlanItemWnd");
  setWindowTitle("ListPlanItemWnd");
  resize(s.X(width), s.Y(90));

  m_pTitle = new QLabel(this);
  m_pTitle->setObjectName("label_title");
  geo(m_pTitle, 20, 15, 100, 24);
  m_pTitle->setStyleSheet(SmallText(s.X(16)));

  m_pTitleRight = new QFrame(this);
  m_pTitleRight->setObjectName("frame_titleRight");
  m_pTitleRight->setFrameShape(QFrame::StyledPanel);
  m_pTitleRight->setFrameShadow(QFrame::Raised);
  // Runs from 130 to width - 1, so the frame ends one unit inside the row's right edge.
  geo(m_pTitleRight, 130, 8, width - 131, 34);
  m_pTitleRight->setStyleSheet("QFrame{border: 0px ;}");
  auto* layout = new QHBoxLayout(m_pTitleRight);
  layout->setObjectName("horizontalLayout");
  // The expanding spacer takes up the free room and pushes the marks and the button to the right.
  layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

  auto mark = [&](const char* name, const char* picture) {
    auto* label = new QLabel(m_pTitleRight);
    label->setObjectName(name);
    label->setStyleSheet("QLabel{border: 0px ;}");
    label->setPixmap(QPixmap(picture).scaled(s.X(30), s.Y(30), Qt::KeepAspectRatio, Qt::FastTransformation));
    label->setScaledContents(true);
    label->setFixedSize(s.X(30), s.Y(30));
    return label;
  };
  m_pFace = mark("label_face", ":/main/UI/UIImages/VideoMenu/logoface.png");
  m_pFace->setToolTip(QString::fromUtf8("需要人脸识别入会"));
  layout->addWidget(m_pFace);
  m_pLogo = mark("label_logo", ":/main/UI/UIImages/VideoMenu/pelto.png");
  layout->addWidget(m_pLogo);

  m_pEnter = new QPushButton(QString::fromUtf8("进入会议"), m_pTitleRight);
  m_pEnter->setObjectName("pushButton_interZovavir");
  m_pEnter->setFixedSize(s.X(78), s.Y(32));
  m_pEnter->setCursor(Qt::PointingHandCursor);
  m_pEnter->setStyleSheet(Css("QPushButton")
                              .Add(QString("border:%1px solid #1E476A;").arg(std::max(1, s.X(1))))
                              .Font(s.X(14))
                              .Color("#1E476A"));
  // A hidden widget takes no room in the layout, so the marks move to the right end when there is
  // no button.
  m_pEnter->setVisible(showEnter);
  layout->addWidget(m_pEnter);
  layout->setContentsMargins(0, 0, s.X(10), 0);
  layout->setSpacing(s.X(20));

  m_pDay = new QLabel(this);
  m_pDay->setObjectName("label_day");
  geo(m_pDay, 20, 60, 60, 24);
  m_pDay->setStyleSheet(SmallText(s.X(14)));
  m_pTime = new QLabel(this);
  m_pTime->setObjectName("label_time");
  geo(m_pTime, 80, 60, 80, 24);
  m_pTime->setStyleSheet(SmallText(s.X(14)));
  m_pId = new QLabel(this);
  m_pId->setObjectName("label_id");
  geo(m_pId, width - 125, 60, 115, 24);
  m_pId->setStyleSheet(SmallText(s.X(14)));

  connect(m_pEnter, &QPushButton::clicked, this, &ListPlanItemWnd::onEnterZovavirClicked);

  m_pLogo->setVisible(chatProduct);
  m_pFace->setVisible(needFace);
  // The ID and the face mark exclude each other: a row that needs face sign-in does not show its
  // number.
  m_pId->setVisible(!needFace);

  // A title longer than its box ends with "…" (the whole title is its tool tip) instead of being
  // cut off mid-character.
  QFont font(QString::fromUtf8("Microsoft YaHei"));
  // The font needs the label's pixel size, and the label its final width, or the title would be
  // shortened at the wrong place.
  font.setPixelSize(s.X(16));
  corvane::SetPlainText(m_pTitle, QFontMetrics(font).elidedText(title, Qt::ElideRight, m_pTitle->width()));
  m_pTitle->setToolTip(corvane::PlainToolTip(title));
  m_pDay->setText(day);
  m_pTime->setText(timeRange);

  // A QWidget subclass paints the border and background from its style sheet only with this
  // attribute set.
  setAttribute(Qt::WA_StyledBackground, true);
  const QString border = QString::number(std::max(1, s.X(1)));
  // Only rows without the button change their border under the mouse. In that string one arg()
  // call fills both %1.
  setStyleSheet(showEnter ? QString("QWidget{border: %1px solid #D4D4D4;}").arg(border)
                          : QString("QWidget{border: %1px solid #D4D4D4;} QWidget:hover{border: %1px solid "
                                    "#1D6BAE;}")
                                .arg(border));
  m_pId->setText(IdText(code));
  // Titles, days and codes come from the server: none of them is markup.
  for (QLabel* label : findChildren<QLabel*>())
    label->setTextFormat(Qt::PlainText);
  // close() also frees the row, so an owner must not use its pointer after that.
  setAttribute(Qt::WA_DeleteOnClose, true);
}

ListPlanItemWnd::~ListPlanItemWnd() = default;

void ListPlanItemWnd::onEnterZovavirClicked() {
  // Disabled before the emit, so a second click during the handling does nothing. The timer has
  // the row as its context and does not fire once the row is gone.
  m_pEnter->setEnabled(false);
  QTimer::singleShot(2500, this, &ListPlanItemWnd::Set_enterZovavir_Enabled);
  emit enterZovavir(m_strZovavirCode, m_bNeedFace ? 1 : 0);
}

void ListPlanItemWnd::Set_enterZovavir_Enabled() {
  m_pEnter->setEnabled(true);
}

void ListPlanItemWnd::SetSelected(bool selected) {
  // The arrangement list marks its chosen row by the row's style sheet; the labels keep their own
  // fonts and turn white on the dark background.
  const char* key = "plainStyle";
  // The first call stores each label's own sheet in a property. Later calls start from that copy,
  // so the white rule does not pile up and can be taken off again.
  if (!property(key).isValid()) {
    for (QLabel* label : findChildren<QLabel*>())
      label->setProperty(key, label->styleSheet());
  }
  setStyleSheet(selected
                    ? QString("QWidget{ background-color:#1E476A;color:#ffffff}")
                    : QString("QWidget{border: 1px solid #D4D4D4;color:#000000} QWidget:hover{border: 1px "
                              "solid #1D6BAE;}"));
  setProperty(key, true);
  // A label's own sheet takes precedence over the row's, so the rule added here holds against the
  // row's QWidget rule.
  for (QLabel* label : findChildren<QLabel*>())
    label->setStyleSheet(label->property(key).toString() +
                         (selected ? "QLabel{color:#ffffff;background:transparent;}" : ""));
}
