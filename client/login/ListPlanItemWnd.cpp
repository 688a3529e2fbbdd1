#include "ListPlanItemWnd.h"
#include "PlainText.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOption>
#include <QTimer>

using corvane::ui::ScreenScale;

ListPlanItemWnd::ListPlanItemWnd(const QString& title, const QString& day, const QString& timeRange,
                                 const QString& code, bool chatProduct, bool needFace, int state, int width,
                                 bool plainBorder, QWidget* parent)
    : QWidget(parent),
      m_scale(ScreenScale::Primary(ScreenScale::kLarger)),
      m_strZovavirCode(code),
      m_bNeedFace(needFace),
      m_nState(state) {
  const ScreenScale& s = m_scale;
  auto geo = [&s](QWidget* w, int x, int y, int wd, int ht) {
    w->setGeometry(s.X(x), s.Y(y), s.X(wd), s.Y(ht));
  };
  setObjectName("ListPlanItemWnd");
  resize(s.X(width), s.Y(90));

  const QString border = plainBorder
                             ? "QWidget#ListPlanItemWnd{background:#ffffff;border:1px solid #D4D4D4;"
                               "border-radius:6px;}"
                             : "QWidget#ListPlanItemWnd{background:#ffffff;border:1px solid #D4D4D4;"
                               "border-radius:6px;}QWidget#ListPlanItemWnd:hover{border:1px solid #1D6BAE;}";
  setStyleSheet(border);
  setAttribute(Qt::WA_Hover, true);

  const int right = width - 16;  // design x of the right edge of the content
  m_pTitle = new QLabel(this);
  m_pTitle->setObjectName("label_plan_title");
  geo(m_pTitle, 16, 10, right - 16 - 120 - 56, 26);
  m_pTitle->setStyleSheet(QString("QLabel{font-family:'Microsoft YaHei';font-size:%1px;font-weight:bold;"
                                  "color:rgba(26,26,26,1);}")
                              .arg(s.X(16)));
  // A long title ends with "…" instead of running under the marks.
  QFont f(QString::fromUtf8("Microsoft YaHei"));
  f.setPixelSize(s.X(16));
  f.setBold(true);
  corvane::SetPlainText(m_pTitle, QFontMetrics(f).elidedText(title, Qt::ElideRight, m_pTitle->width()));
  m_pTitle->setToolTip(corvane::PlainToolTip(title));

  // The marks sit right after the title text.
  int markX = s.X(16) + QFontMetrics(f).horizontalAdvance(m_pTitle->text()) + s.X(8);
  auto mark = [&](const char* picture, const char* name, const QString& tip) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    label->setGeometry(markX, s.Y(13), s.X(20), s.Y(20));
    label->setPixmap(
        QPixmap(picture).scaled(s.X(20), s.Y(20), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->setToolTip(corvane::PlainToolTip(tip));
    markX += s.X(24);
    return label;
  };
  if (chatProduct) m_pChatMark = mark(":/main/UI/UIImages/VideoMenu/pelto.png", "label_chat", "聊天会议");
  if (needFace)
    m_pFaceMark = mark(":/main/UI/UIImages/VideoMenu/logoface.png", "label_face", "需要人脸识别入会");

  const QString grey =
      QString("QLabel{font-family:'Microsoft YaHei';font-size:%1px;color:rgba(102,102,102,1);}").arg(s.X(14));
  m_pDay = new QLabel(day, this);
  m_pDay->setObjectName("label_plan_day");
  geo(m_pDay, 16, 38, 50, 22);
  m_pDay->setStyleSheet(grey);
  m_pTime = new QLabel(timeRange, this);
  m_pTime->setObjectName("label_plan_time");
  geo(m_pTime, 66, 38, 140, 22);
  m_pTime->setStyleSheet(grey);
  m_pCode = new QLabel(QString::fromUtf8("会议号: ") + code, this);
  m_pCode->setObjectName("label_plan_code");
  geo(m_pCode, 16, 62, 260, 20);
  m_pCode->setStyleSheet(
      QString("QLabel{font-family:'Microsoft YaHei';font-size:%1px;color:rgba(140,140,140,1);}")
          .arg(s.X(12)));

  m_pState = new QLabel(state == 1 ? QString::fromUtf8("进行中") : QString::fromUtf8("未开始"), this);
  m_pState->setObjectName("label_plan_state");
  geo(m_pState, right - 100, 10, 100, 22);
  m_pState->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_pState->setStyleSheet(QString("QLabel{font-family:'Microsoft YaHei';font-size:%1px;color:%2;}")
                              .arg(s.X(13))
                              .arg(state == 1 ? "#2aae67" : "#8c8c8c"));

  m_pEnter = new QPushButton(QString::fromUtf8("进入会议"), this);
  m_pEnter->setObjectName("pushButton_enter");
  geo(m_pEnter, right - 100, 46, 100, 32);
  m_pEnter->setCursor(Qt::PointingHandCursor);
  m_pEnter->setStyleSheet(QString("QPushButton{font-family:'Microsoft YaHei';font-size:%1px;color:#ffffff;"
                                  "background-color:#1E476A;border:0px;border-radius:4px;}"
                                  "QPushButton:hover{background-color:#3169f0;}"
                                  "QPushButton:disabled{background-color:#8fa3b5;}")
                              .arg(s.X(14)));
  connect(m_pEnter, &QPushButton::clicked, this, &ListPlanItemWnd::onEnterClicked);
  // Rows of the arrangement list are chosen by a click; the window has its own start button.
  m_pEnter->setVisible(plainBorder);
  // Titles, days and codes come from the server: none of them is markup.
  for (QLabel* label : findChildren<QLabel*>())
    label->setTextFormat(Qt::PlainText);
}

ListPlanItemWnd::~ListPlanItemWnd() = default;

void ListPlanItemWnd::onEnterClicked() {
  m_pEnter->setEnabled(false);
  QTimer::singleShot(2500, this, &ListPlanItemWnd::Set_Enter_Enabled);
  emit enterZovavir(m_strZovavirCode, m_bNeedFace ? 1 : 0);
}

void ListPlanItemWnd::SetSelected(bool selected) {
  const char* key = "plainStyle";
  if (!property(key).isValid()) {
    setProperty(key, styleSheet());
    for (QLabel* label : findChildren<QLabel*>())
      label->setProperty(key, label->styleSheet());
  }
  setStyleSheet(selected
                    ? QString("QWidget#ListPlanItemWnd{background-color:#1E476A;border:1px solid #1E476A;"
                              "border-radius:6px;}")
                    : property(key).toString());
  // A later rule of the same weight wins: the labels keep their fonts and turn white.
  for (QLabel* label : findChildren<QLabel*>())
    label->setStyleSheet(label->property(key).toString() +
                         (selected ? "QLabel{color:#ffffff;background:transparent;}" : ""));
}

void ListPlanItemWnd::Set_Enter_Enabled() {
  m_pEnter->setEnabled(true);
}

void ListPlanItemWnd::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
