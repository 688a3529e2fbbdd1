// Where the program keeps its files.
//
// Every path the Windows program kept under "C:\Users\Public\ZovavirKavo" or the user
// profile's "ZovavirKavo" folder lives under one data root:
//   $ZOVAVIR_DATA_DIR when set, else $XDG_DATA_HOME/ZovavirKavo, else ~/.local/share/ZovavirKavo.
// The root is created (with its parents) with mode 0700 on first use.
#pragma once

#include <string>

namespace corvane {

// The data root, created if missing. Empty when it cannot be created (the reason is logged).
std::string DataDir();

// `name` joined to the data root ("UserInfo.ini", "Data/x.png"). Sub-folders named in `name`
// are not created; use EnsureDir for those.
std::string DataPath(const std::string& name);

// Creates `path` and its missing parents with `mode`. True when it exists as a folder after.
bool EnsureDir(const std::string& path, unsigned mode = 0700);

// The folder holding the running program ("" when unknown).
std::string ProgramDir();

// The folder holding the shared library (or program) that contains `address`.
std::string ModuleDir(const void* address);

}  // namespace corvane
