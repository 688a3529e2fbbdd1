/*
 * Keeps a list of actions and shows them as a popup menu after a press inside m_rectPress. The
 * press starts a timer, the timer slot lets the owner fill the list through signalRequestMenu, and
 * the menu then runs until it closes. An action's place in the list is its identity towards the
 * owner, and null entries stand for separators.
 */
#include "NPushButtonExtend.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include "ScreenScale.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

NPushButtonExtend::NPushButtonExtend(QWidget* parent)
    : QPushButton(parent), m_scale(ScreenScale::Primary(ScreenScale::kLarger)) {
  const int side = m_scale.X(60);
  m_rectPress = QRect(0, 0, side, side);
  setWindowOpacity(0.99);
}

NPushButtonExtend::~NPushButtonExtend() {
  ClearMenu();
}

int NPushButtonExtend::AddMenuItem(const QIcon& icon, const QString& text, bool checked, bool checkable) {
  auto* action = new QAction(icon, text, this);
  connect(action, &QAction::triggered, this, &NPushButtonExtend::OnMenuClicked);
  if (checkable) {
    action->setCheckable(true);
    action->setChecked(checked);
  }
  m_listActions.append(action);
  // The index is the one signalMenuClicked reports later. Separators take a place too: item,
  // separator, item gives the items 0 and 2.
  return m_listActions.size() - 1;
}

int NPushButtonExtend::AddMenuItem(const QString& text, bool checked, bool checkable) {
  return AddMenuItem(QIcon(), text, checked, checkable);
}

void NPushButtonExtend::SetItemText(int index, const QString& text) {
  if (QAction* action = GetAction(index)) action->setText(text);
}

QAction* NPushButtonExtend::GetAction(int index) const {
  return index >= 0 && index < m_listActions.size() ? m_listActions[index] : nullptr;
}

QAction* NPushButtonExtend::FindAction(const QString& text) const {
  for (QAction* action : m_listActions)
    if (action && action->text() == text) return action;
  return nullptr;
}

void NPushButtonExtend::ClearMenu() {
  // deleteLater, because the owner may clear the menu while handling the triggered signal of one
  // of these actions.
  for (QAction* action : m_listActions)
    if (action) action->deleteLater();
  m_listActions.clear();
}

QPoint NPushButtonExtend::MenuPosition(int entries) const {
  const float x = m_rectMenuAnchor.left() + 106 * m_scale.fx();
  // At scale 1 with the anchor at (100, 800) and 3 entries, the menu opens at x = 206 and y = 800
  // - 144 - 3 = 653. Separators count as full entries.
  const float y = m_rectMenuAnchor.top() - 48 * entries * m_scale.fy() - 3 * m_scale.fy();
  return QPoint(static_cast<int>(x), static_cast<int>(y));
}

void NPushButtonExtend::mousePressEvent(QMouseEvent* event) {
  // The delay lets the base class finish handling the press before the menu's nested event loop
  // starts.
  if (m_rectPress.contains(event->pos())) QTimer::singleShot(1, this, &NPushButtonExtend::OnShowMenu);
  QPushButton::mousePressEvent(event);
}

void NPushButtonExtend::OnShowMenu() {
  // Clearing comes first, so an owner that adds its entries on each request does not pile them up.
  // The owner has to add them during the signal, since an empty list opens no menu.
  if (m_bClearOnShow) ClearMenu();
  emit signalRequestMenu();
  if (m_listActions.isEmpty()) return;
  QMenu menu(this);
  menu.setStyleSheet(Css("QMenu::item")
                         .FontSize(m_scale.FontX(16))
                         .Color("#1e476a")
                         .Add(QString("background-color:transparent;padding:%1px %2px;margin:0px %3px;"
                                      "border-bottom:1px solid #DBDBDB;")
                                  .arg(m_scale.FontX(15), m_scale.FontX(45),
                                       ScreenScale::Num(0 * m_scale.fy())))
                         .Str() +
                     "QMenu::item:selected{background-color:#467CFF;color:#FFFFFF;}"
                     "QMenu::icon:checked{background: gray; border:1px inset gray; position: "
                     "absolute;top:30px;  right:30px;  bottom:30px; left:30px;}");
  menu.setObjectName(QStringLiteral("n_push_button_extend_meu_obj_name"));
  for (QAction* action : m_listActions) {
    if (action)
      menu.addAction(action);
    else
      menu.addSeparator();
  }
  menu.exec(MenuPosition(m_listActions.size()));
}

void NPushButtonExtend::OnMenuClicked(bool checked) {
  auto* action = qobject_cast<QAction*>(sender());
  const int index = m_listActions.indexOf(action);
  // An action that is no longer in the list has no index to report, so its click is dropped.
  if (action == nullptr || index < 0) return;
  emit signalMenuClicked(index, action->text(), action->isCheckable() ? checked : false);
}
