// The hub's desktop-share and drawing operations for the panel and the tool bar. Until the desktop
// presenter exists they change nothing on the screen: they log, answer that the request was
// taken, and the right to share still moves through the room.
#include <cstdio>

#include "ListPresenter.h"
#include "LoginPresenter.h"
#include "Presenter.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"

bool Presenter::DesktopActive(bool start) {
  std::printf("Presenter.cpp DesktopActive(%d): no desktop presenter\n", start ? 1 : 0);
  return true;
}

bool Presenter::DesktopChecked(bool on) {
  std::printf("Presenter.cpp DesktopChecked(%d): no desktop presenter\n", on ? 1 : 0);
  return true;
}

void Presenter::SetDrawMode(int mode) {
  std::printf("Presenter.cpp SetDrawMode(%d): no desktop presenter\n", mode);
}

bool Presenter::SelectDrawTool() {
  return true;
}

bool Presenter::DrawClearAll() {
  return true;
}

void Presenter::RevokeDesktopAccess() {
  if (m_pTvpAdapter) m_pTvpAdapter->SetSysCapture(false);
  if (m_pToolsWnd) m_pToolsWnd->SetDesktopChecked(false);
  SendDeskAssign(RoomIdOf(m_pLoginPresenter->GetNumber()).toStdString());
  if (m_pListPresenter) m_pListPresenter->SetDeskAccess(m_pLoginPresenter->GetNumber());
}
