// Process-wide services of the client on Linux.
#pragma once

#include <string>

namespace corvane {

// Takes the single-instance lock: the file `name` ".lock" in the data folder, held open with an
// exclusive advisory lock for the life of the process (the kernel drops it when the process ends,
// however it ends). True for the first instance. When the data folder or the lock file cannot be
// used at all the caller counts as the first instance (as when the named object cannot be made).
bool AcquireSingleInstance(const std::string& name);

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that write a short report to
// `reportPath` (the signal, the faulting address and a back trace) and then end the process with
// the signal's default action. The path is fixed here; the handler itself only uses
// async-signal-safe calls. False when the path is empty or too long.
bool InstallCrashReport(const std::string& reportPath);

}  // namespace corvane
