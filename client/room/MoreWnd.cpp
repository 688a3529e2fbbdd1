/*
 * Shows one member at a time and turns a click on the remove button into a signal carrying that
 * member's number. setupUi creates the widget tree, the constructor gives it sizes and styles, and
 * onInitWnd fills in the member. onInitWnd has to run before the popup is used, because the number
 * it stores is what RemoveUserRoom reports; until then that number is an empty string.
 */
#include "MoreWnd.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "PlainText.h"
#include "ScreenScale.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

// Stacks widget_title above widget_3 in one column. The expanding spacer at the end of widget_3
// holds the action row at the top, and the one in the title row pushes the close button to the
// right edge. Margins and fixed sizes come later, from the constructor.
void Ui_Form::setupUi(QWidget* form) {
  form->setObjectName(QStringLiteral("MoreWnd"));
  form->setWindowTitle(QStringLiteral("Form"));
  verticalLayout_2 = new QVBoxLayout(form);
  widget_title = new QWidget(form);
  widget_title->setObjectName(QStringLiteral("widget_title"));
  horizontalLayout_3 = new QHBoxLayout(widget_title);
  label_p = new QLabel(widget_title);
  label_p->setObjectName(QStringLiteral("label_p"));
  label_name = new QLabel(widget_title);
  label_name->setObjectName(QStringLiteral("label_name"));
  label_name->setText(QStringLiteral("name"));
  pushButton_close = new QPushButton(widget_title);
  pushButton_close->setObjectName(QStringLiteral("pushButton_close"));
  horizontalLayout_3->addWidget(label_p);
  horizontalLayout_3->addWidget(label_name);
  horizontalLayout_3->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  horizontalLayout_3->addWidget(pushButton_close);
  verticalLayout_2->addWidget(widget_title);
  widget_3 = new QWidget(form);
  widget_3->setObjectName(QStringLiteral("widget_3"));
  verticalLayout = new QVBoxLayout(widget_3);
  widget_2 = new QWidget(widget_3);
  widget_2->setObjectName(QStringLiteral("widget_2"));
  horizontalLayout = new QHBoxLayout(widget_2);
  horizontalLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  label_header = new QLabel(widget_2);
  label_header->setObjectName(QStringLiteral("label_header"));
  label_header->setScaledContents(true);
  pushButton_remove = new QPushButton(widget_2);
  pushButton_remove->setObjectName(QStringLiteral("pushButton_remove"));
  pushButton_remove->setText(QString::fromUtf8("从会议中移除该用户"));
  horizontalLayout->addWidget(label_header);
  horizontalLayout->addWidget(pushButton_remove);
  verticalLayout->addWidget(widget_2);
  verticalLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  verticalLayout_2->addWidget(widget_3);
}

MoreWnd::MoreWnd(QWidget* parent) : QPlainWidget(parent, Qt::Tool) {
  ui.setupUi(this);
  setAttribute(Qt::WA_TranslucentBackground);
  // Replaces the flags given to the base class as a whole, so a flag this window needs has to be
  // listed here.
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  // Heights go through the horizontal factor too, so icons meant to be square stay square when the
  // screen's two factors differ.
  const auto S = [this](double v) { return m_scale.X(v); };
  resize(S(240), S(120));
  setWindowOpacity(0.99);

  ui.verticalLayout_2->setSpacing(0);
  ui.verticalLayout_2->setContentsMargins(0, 0, 0, 0);
  ui.widget_title->setFixedHeight(S(40));
  ui.horizontalLayout_3->setContentsMargins(S(20), S(9), S(20), S(9));
  ui.horizontalLayout_3->setSpacing(S(15));
  ui.label_p->setFixedSize(S(30), S(30));
  ui.pushButton_close->setFixedSize(S(24), S(24));
  ui.verticalLayout->setContentsMargins(S(9), S(9), S(9), S(9));
  ui.verticalLayout->setSpacing(S(6));
  ui.widget_2->setFixedHeight(S(40));
  ui.horizontalLayout->setContentsMargins(S(9), S(9), S(9), S(9));
  ui.horizontalLayout->setSpacing(S(15));
  ui.label_header->setFixedSize(S(30), S(30));
  ui.label_header->setPixmap(QPixmap(":/main/UI/UIImages/VideoMenu/icon_remove.png")
                                 .scaled(S(30), S(30), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  ui.pushButton_remove->setFixedWidth(S(160));

  // This rule reaches the children as well. A widget's own style sheet wins over its parent's,
  // which is how the title and the action row turn white against the grey.
  setStyleSheet(QStringLiteral("QWidget{ background-color:#EEEFF3;}"));
  ui.widget_title->setStyleSheet(QStringLiteral("QWidget{ background-color:#FFFFFF;}"));
  ui.widget_2->setStyleSheet(QStringLiteral("QWidget{ background-color:#FFFFFF;}"));
  ui.widget_3->setStyleSheet(QStringLiteral("QWidget{ background-color:#EEEFF3;}"));
  ui.label_name->setStyleSheet(Css("QLabel")
                                   .Add("background-color: transparent;")
                                   .Font(m_scale.FontX(16))
                                   .Add("font-weight:400;")
                                   .Color("rgba(8,20,30,1)"));
  ui.pushButton_close->setStyleSheet(
      QStringLiteral("QPushButton {border-image: url(:/main/UI/UIImages/VideoMenu/close.png);}"));
  ui.pushButton_remove->setStyleSheet(Css("QPushButton")
                                          .Add("background-color: #FFFFFF;border:none;")
                                          .Font(m_scale.FontX(16))
                                          .Add("font-weight:400;")
                                          .Color("rgba(8,20,30,1)")
                                          .Add("text-align:left;"));

  connect(ui.pushButton_close, &QPushButton::clicked, this, &MoreWnd::onCloseClicked);
  connect(ui.pushButton_remove, &QPushButton::clicked, this, &MoreWnd::onRemoveClicked);
}

MoreWnd::~MoreWnd() = default;

void MoreWnd::onInitWnd(QString strNumber, QString strName, QPixmap headPixmap) {
  const int side = m_scale.X(30);
  // A null picture, as for a member without an avatar, falls back to the stock portrait scaled to
  // the label's size. A picture that is given is set as it is, without scaling, so the caller
  // should pass one that fits the label's 30 scaled units.
  if (!headPixmap.isNull())
    ui.label_p->setPixmap(headPixmap);
  else
    ui.label_p->setPixmap(QPixmap(":/main/UI/UIImages/main/head_portrait.png")
                              .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  corvane::SetPlainText(ui.label_name, strName);
  m_strNumber = strNumber;
}

void MoreWnd::onCloseClicked(bool) {
  close();
}

void MoreWnd::onRemoveClicked(bool) {
  // Emitted before close(), so directly connected slots run while the popup still holds this
  // member. close() here hides the window and does not delete it, so onInitWnd can fill it again
  // for another member.
  emit RemoveUserRoom(m_strNumber);
  close();
}
