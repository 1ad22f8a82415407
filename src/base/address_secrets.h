// The passwords inside a server address or a data-source text.
//
// One rule says where an address holds a secret, for everything that shows
// an address: messages and error records, "[debug]" lines, the history
// file and the process's own argument list. It looks at the text as typed,
// without parsing it, so it also covers texts that no reader accepts:
//
//   - URL user information: in "//user:secret@host" the bytes between the
//     first ":" and the last "@" of the authority. The authority starts
//     after the first "//" (without one, after the last ":url=", else at
//     the start of the text, so "user:secret@host:3306" counts too) and
//     ends at the first "?" or "#"; a "/" does not end it, so a password
//     that holds one is still found.
//   - A password parameter: parameters start at the start of the text and
//     after each "?", "&" and ";". The first parameter whose name, as
//     written or percent-decoded, holds "password", "passwd" or "pwd" in
//     any case has its value taken from after its "=" to the end of the
//     text: a typed password may itself hold "&" or ";", so nothing after
//     it is shown.
//
// Names, "=", ":" and "@" always stay, so the text keeps its shape
// ("http://bob:@host?password=").
//
// All functions are pure and thread-safe.
#ifndef KESTROM_BASE_ADDRESS_SECRETS_H_
#define KESTROM_BASE_ADDRESS_SECRETS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrom {

// The bytes [begin, end) of a text.
struct TextSpan {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const TextSpan&) const = default;
};

// The secret bytes of `text`, in order, none empty, none overlapping.
std::vector<TextSpan> FindAddressSecrets(std::string_view text);

// `text` with every secret byte left out.
std::string HideAddressSecrets(std::string_view text);

// True when the name of a parameter says that its value is a password.
bool IsPasswordParameterName(std::string_view name);

}  // namespace kestrom

#endif  // KESTROM_BASE_ADDRESS_SECRETS_H_
