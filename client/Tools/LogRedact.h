// Keeps secrets out of the client's logs. Qt's own messages (its warnings, and the web view's page
// messages, which name the page's address with its query) pass through a handler that masks the
// values of secret-bearing keys before they reach standard error.
#pragma once

#include <QString>

namespace corvane {

// `text` with the value of every secret key masked as "***": URL query items ("token=...",
// "password=...", ...) and JSON members ("token":"..."). Keys are matched without regard to case.
QString RedactSecrets(const QString& text);

// Installs the masking handler for every Qt message of the process; messages keep Qt's own format.
void InstallRedactingMessageHandler();

}  // namespace corvane
