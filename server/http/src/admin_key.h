// The key of the server's admin requests (opening a meeting), kept in a file only its owner
// can read.
#pragma once

#include <string>

namespace zovavir::http {

// Reads the key from `path`; when the file is missing and `create` is set, creates it (mode
// 0600) with a random key. Empty when the file is missing (and not made) or readable by others.
std::string LoadAdminKey(const std::string& path, bool create = true);

}  // namespace zovavir::http
