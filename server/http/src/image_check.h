// Pictures the server keeps for its accounts (avatars): a JPEG or PNG that really decodes, of a
// size a picture of a person can sensibly have.
#pragma once

#include <string>

namespace zovavir::http {

inline constexpr int kMaxAvatarSide = 4096;
// Largest picture decoded at all: the size is read from the header first, so that a big
// picture costs no decoding time.
inline constexpr long kMaxAvatarPixels = 8L * 1024 * 1024;

// True when `bytes` is a whole JPEG or PNG picture whose width and height are 1..kMaxAvatarSide
// and that has at most kMaxAvatarPixels pixels. The picture is decoded completely (a signature
// or a header alone is not enough).
bool IsDecodableAvatar(const std::string& bytes);

}  // namespace zovavir::http
