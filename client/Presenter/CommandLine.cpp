/*
 * Splits the single start argument into mode and two values, and blanks a password in the raw
 * argument memory.
 */
#include "CommandLine.h"

#include <cstring>

CommandLine ParseCommandLine(const QStringList& args) {
  CommandLine cl;
  if (args.isEmpty()) return cl;
  if (args.size() > 1) {
    cl.mode = CommandLine::Exit;
    return cl;
  }
  const QString& arg = args.first();
  // Field 0 is the empty text before the leading "-": "-login-u1-pw" gives "login", "u1" and "pw".
  const QString mode = arg.section('-', 1, 1);
  cl.first = arg.section('-', 2, 2);
  cl.second = arg.section('-', 3, 3);
  if (mode == "login" || mode == "monitor")
    cl.mode = CommandLine::Login;
  else if (mode == "code")
    cl.mode = CommandLine::Code;
  else
    cl.mode = CommandLine::Exit;
  return cl;
}

bool WipePasswordArgument(char* arg) {
  if (arg == nullptr) return false;
  if (std::strncmp(arg, "-login-", 7) != 0 && std::strncmp(arg, "-monitor-", 9) != 0) return false;
  // Field 3 starts after the third "-"; it ends at the next "-" (the rest is ignored anyway).
  char* p = arg;
  for (int dashes = 0; *p != '\0' && dashes < 3; ++p)
    if (*p == '-') ++dashes;
  bool wiped = false;
  // Overwriting keeps the length: "-login-u1-abc" becomes "-login-u1-xxx".
  for (; *p != '\0' && *p != '-'; ++p) {
    *p = 'x';
    wiped = true;
  }
  return wiped;
}
