/*
 * Overwrites password values in the process's own argv so the process list shows "x" characters
 * instead. HidePasswordArguments walks the arguments the way the flag parser does, looking up each
 * option's kind in a map built from the FlagSet. It hides a password value whole and only the
 * secret spans of a url value.
 */
#include "main/hide_password.h"

#include <map>
#include <string>
#include <string_view>

#include "base/address_secrets.h"

namespace kestrom::startup {
namespace {

// Keeps the length, so argv's layout is unchanged.
void Overwrite(char* s) {
  for (; *s != '\0'; ++s) *s = 'x';
}

void OverwriteAddressSecrets(char* s) {
  for (const TextSpan& span : FindAddressSecrets(s)) {
    for (size_t i = span.begin; i < span.end; ++i) s[i] = 'x';
  }
}

}  // namespace

void HidePasswordArguments(const FlagSet& flags, int argc, char** argv) {
  if (argv == nullptr) return;
  std::map<std::string, FlagKind, std::less<>> kinds;
  for (const FlagInfo& f : flags.All()) kinds.emplace(f.name, f.kind);
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    std::string_view arg = argv[i];
    // A non-option ends the walk, as it ends parsing.
    if (arg.size() < 2 || arg[0] != '-') return;  // a value, or a lone "-": parsing stops
    std::string_view name = arg.substr(1);
    if (name == "-") return;  // "--"
    // Accepts both "-name" and "--name".
    if (name[0] == '-') name.remove_prefix(1);
    if (name.empty() || name[0] == '-' || name[0] == '=') return;  // bad syntax
    const size_t eq = name.find('=');
    const bool has_value = eq != std::string_view::npos;
    if (has_value) name = name.substr(0, eq);
    auto kind = kinds.find(name);
    if (kind == kinds.end()) return;  // undefined, help: parsing ends
    if (name == "password" || name == "url") {
      void (*hide)(char*) = name == "password" ? Overwrite : OverwriteAddressSecrets;
      if (has_value) {
        // arg.find('=') is taken on the full argument: for "--password=abc" it is 10, so hiding
        // starts at index 11.
        hide(argv[i] + arg.find('=') + 1);
      } else if (i + 1 < argc && argv[i + 1] != nullptr) {
        hide(argv[++i]);
      }
      continue;
    }
    // A non-bool option without "=value" takes the next argument; a bool option such as "-debug"
    // does not.
    if (kind->second != FlagKind::kBool && !has_value) ++i;  // its value
  }
}

}  // namespace kestrom::startup
