// Translation between the clients' request types and the wire messages.
// Pure functions; safe on any thread.
#ifndef KESTROM_HBASE_REQUEST_BUILD_H_
#define KESTROM_HBASE_REQUEST_BUILD_H_

#include <string>

#include "hbase/client.h"
#include "hbase/client.pb.h"
#include "hbase/hbase.pb.h"

namespace kestrom::hbase {

// Java class names of the filters, as the server instantiates them.
inline constexpr std::string_view kPrefixFilterClass = "org.apache.hadoop.hbase.filter.PrefixFilter";
inline constexpr std::string_view kKeyOnlyFilterClass = "org.apache.hadoop.hbase.filter.KeyOnlyFilter";
inline constexpr std::string_view kColumnPrefixFilterClass = "org.apache.hadoop.hbase.filter.ColumnPrefixFilter";
inline constexpr std::string_view kFirstKeyOnlyFilterClass = "org.apache.hadoop.hbase.filter.FirstKeyOnlyFilter";
inline constexpr std::string_view kFilterListClass = "org.apache.hadoop.hbase.filter.FilterList";

void SetRegion(::hbase::pb::RegionSpecifier* spec, const std::string& region_name);
void BuildFilter(const Filter& filter, ::hbase::pb::Filter* out);
// The filters a scan sends, in order: its own filter, then for a keys-only
// scan FirstKeyOnlyFilter (not after a filter on columns, which would
// then miss rows whose first cell it drops) and KeyOnlyFilter.
std::vector<Filter> ScanFilters(const hbase::Scan& scan);
void BuildGet(const hbase::Get& get, ::hbase::pb::Get* out);
void BuildScan(const hbase::Scan& scan, ::hbase::pb::Scan* out);
void BuildPut(const hbase::Put& put, ::hbase::pb::MutationProto* out);
void BuildDelete(const hbase::Delete& del, ::hbase::pb::MutationProto* out);
// The cells of `result`, their bytes moved out of it.
RowResult ResultToRow(::hbase::pb::Result&& result);

// "t1" -> {default, t1}; "ns:t1" -> {ns, t1} (TableName::Parse).
::hbase::pb::TableName ToTableName(const std::string& table);

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_REQUEST_BUILD_H_
