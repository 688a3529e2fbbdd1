// Opening a web page or a mail form in the programs of the desktop.
#pragma once

class QUrl;
class QWidget;

namespace corvane::ui {

// Hands a web (http, https) or mail (mailto) address to the desktop's browser or mail program;
// any other address is refused. Nothing of the address reaches the log (account pages carry the
// session token). When the desktop has no program for it, the user is told in a box over
// `parent`. True when the address was handed over.
bool OpenInBrowser(const QUrl& url, QWidget* parent);

}  // namespace corvane::ui
