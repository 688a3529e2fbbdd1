// Rules for the texts both sides of the server take from clients: meeting (room) numbers and
// people's names. The HTTP side applies them to the names it stores and the codes it looks up;
// the signalling side to the names members log on and rename themselves with and the room
// numbers they call, so that neither side is a way around the other.
#pragma once

#include <cstddef>
#include <string>

namespace zovavir {

// A meeting code or room number in its one 11-digit form: blanks around it are dropped, leading
// zeros may be left out (or be too many); empty when it is not a number of at most 11 digits.
std::string NormalizeRoomNumber(const std::string& text);

// Text fit to be shown to other people: valid UTF-8 without control characters (C0, DEL, C1),
// line or paragraph separators, or the marks that reorder the text after them (bidi embeddings,
// overrides and isolates; the plain direction marks are kept, mixed-script names need them).
bool PrintableText(const std::string& text);

// Names are shown in other members' windows, where markup would be rendered: a name holds no
// '<' or '>' either.
constexpr size_t kMaxNameBytes = 64;
enum class NameCheck { kOk, kEmpty, kTooLong, kInvalid };
// Checks a name after dropping the blanks around it (the trimmed name goes to *name). A name that
// shows nothing but blanks (see FoldName) is empty.
NameCheck CheckName(const std::string& raw, std::string* name, size_t max_bytes = kMaxNameBytes);

// A name as a reader sees it, for comparing names: compatibility forms replaced by the plain
// characters (NFKC), the characters that show nothing dropped (zero-width and format characters,
// the soft hyphen, variation selectors, direction marks, Hangul fillers), and the radical forms
// that pass for the ideograph 人 replaced by it. Empty for text that is not valid UTF-8.
std::string FoldName(const std::string& name);

// The title the member list gives the host ("主持人"): a name that holds it, as read (FoldName), is
// taken only from the room's host, so that nobody else can pass for the host.
bool ClaimsHostTitle(const std::string& name);

}  // namespace zovavir
