// The client's command line: only the first argument counts. It is split at every "-": field 1
// is the mode ("login", "monitor": user and password follow; "code": meeting code and name
// follow). No argument is the normal start; any other mode, or more than one argument, ends the
// process before anything is shown.
//
// A password on the command line can be read by anyone who lists the processes: the preferred
// form leaves it out ("-login-user") and passes it in the environment variable CORVANE_PASSWORD,
// which the start-up removes from its environment at once. A password that is given on the
// command line still works, and main wipes it from the argument memory as its first step.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLine {
  enum Mode { Normal, Login, Code, Exit };
  Mode mode = Normal;
  QString first;   // user, or meeting code
  QString second;  // password, or name
};

// `args` without the program path.
CommandLine ParseCommandLine(const QStringList& args);

// Overwrites the password field of a "-login-" or "-monitor-" argument in place (the bytes the
// process list shows). Returns true when something was wiped.
bool WipePasswordArgument(char* arg);
