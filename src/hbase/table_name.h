// Table names of the HBase clients: a namespace and a qualifier, and the
// one rule by which a typed name reads as the two.
//
// Plain values; any thread may use them.
#ifndef KESTROM_HBASE_TABLE_NAME_H_
#define KESTROM_HBASE_TABLE_NAME_H_

#include <string>
#include <string_view>
#include <utility>

namespace kestrom::hbase {

inline constexpr std::string_view kDefaultNamespace = "default";

struct TableName {
  std::string ns;  // "default" for the default namespace
  std::string qualifier;
  bool operator==(const TableName&) const = default;

  // A table of the default namespace.
  static TableName Default(std::string qualifier) { return {std::string(kDefaultNamespace), std::move(qualifier)}; }
  // "ns:t" is table "t" of namespace "ns" (split at the first colon, so
  // the qualifier keeps any further colon); a name without a colon is a
  // table of the default namespace.
  static TableName Parse(std::string_view name) {
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos) return Default(std::string(name));
    return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
  }

  bool InDefaultNamespace() const { return ns.empty() || ns == kDefaultNamespace; }
  // The same table: an empty namespace counts as the default one.
  bool SameTable(const TableName& other) const {
    return qualifier == other.qualifier && (ns == other.ns || (InDefaultNamespace() && other.InDefaultNamespace()));
  }
  // "qualifier" alone in the default namespace, else "namespace:qualifier":
  // the form hbase:meta and the region names use.
  std::string Display() const { return InDefaultNamespace() ? qualifier : ns + ":" + qualifier; }
};

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_TABLE_NAME_H_
