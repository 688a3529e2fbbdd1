#include "BrowserPage.h"

#include <QDesktopServices>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

#include "MessageTipWnd.h"

namespace corvane::ui {

namespace {

// Qt's own complaints about a page it cannot open quote the whole address: while the address is
// handed over they are replaced by a line without it.
void QuietAboutTheAddress(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type == QtFatalMsg) std::abort();
  std::printf("BrowserPage: the desktop reported a problem opening a page\n");
  std::fflush(stdout);
}

}  // namespace

bool OpenInBrowser(const QUrl& url, QWidget* parent) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https" && scheme != "mailto")) {
    std::printf("BrowserPage: not a web or mail address, not opened\n");
    return false;
  }
  const QtMessageHandler previous = qInstallMessageHandler(QuietAboutTheAddress);
  const bool opened = QDesktopServices::openUrl(url);
  qInstallMessageHandler(previous);
  if (opened) return true;
  std::printf("BrowserPage: no browser or mail program to open the page\n");
  MessageTipWnd box(parent);
  box.StopTimer();
  box.ShowMessage(scheme == "mailto"
                      ? QString::fromUtf8("没有找到可以发送邮件的程序，请安装邮件程序后再试。")
                      : QString::fromUtf8("没有找到可以打开网页的浏览器，请安装浏览器后再试。"),
                  QString(), QString::fromUtf8("确定"), QString::fromUtf8("确定"), true, 0, false);
  return false;
}

}  // namespace corvane::ui
