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

void SetRegion(::hbase::pb::RegionSpecifier* spec, const std::string& region_name);
void BuildFilter(const Filter& filter, ::hbase::pb::Filter* out);
void BuildGet(const hbase::Get& get, ::hbase::pb::Get* out);
void BuildScan(const hbase::Scan& scan, ::hbase::pb::Scan* out);
void BuildPut(const hbase::Put& put, ::hbase::pb::MutationProto* out);
void BuildDelete(const hbase::Delete& del, ::hbase::pb::MutationProto* out);
RowResult ResultToRow(const ::hbase::pb::Result& result);

// "t1" -> {default, t1}; "ns:t1" -> {ns, t1}.
::hbase::pb::TableName ToTableName(const std::string& table);

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_REQUEST_BUILD_H_
