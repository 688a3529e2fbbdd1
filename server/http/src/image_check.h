// Pictures the server keeps for its accounts (avatars): a JPEG or PNG that really decodes, of a
// size a picture of a person can sensibly have.
#pragma once

#include <optional>
#include <string>

namespace zovavir::http {

inline constexpr int kMaxAvatarSide = 4096;
// Largest picture decoded at all: the size is read from the header first, so that a big
// picture costs no decoding time.
inline constexpr long kMaxAvatarPixels = 8L * 1024 * 1024;

// The picture to keep for an uploaded avatar, or nothing when it is refused. Accepted are whole
// JPEG or PNG pictures whose width and height are 1..kMaxAvatarSide and that have at most
// kMaxAvatarPixels pixels; a JPEG also needs a sensible number of scans (counted from its
// markers before any decoding). The picture is decoded completely (a signature or a header alone
// is not enough). A PNG is kept as sent; a JPEG is kept re-encoded as a plain sequential
// (baseline) JPEG, so that every client that shows it decodes one scan per component, whatever
// the upload held.
std::optional<std::string> AvatarToKeep(const std::string& bytes);

}  // namespace zovavir::http
