/*
 * Translates client Get, Scan, Put and Delete values into HBase protobuf requests and turns a
 * protobuf Result back into a RowResult. Requested columns and mutation cells are grouped into one
 * entry per family. Each filter is sent as its Java class name plus its serialized message.
 * BuildScan gets its filters from ScanFilters, which adds filters for keys-only scans; more than
 * one filter is wrapped in a MUST_PASS_ALL FilterList.
 */
#include "hbase/request_build.h"

#include "hbase/filter.pb.h"
#include "hbase/result_cells.h"
#include "hbase/table_name.h"

namespace kestrom::hbase {
namespace {

// A Column without a qualifier asks for the whole family, which the wire shows as a family entry
// with no qualifiers. For [f:a, f, f:b] the result is f with no qualifiers: a is added, then
// cleared by the whole-family column, and b is skipped.
void AddColumns(const std::vector<Column>& columns, google::protobuf::RepeatedPtrField<::hbase::pb::Column>* out) {
  for (const Column& c : columns) {
    ::hbase::pb::Column* target = nullptr;
    for (auto& existing : *out) {
      if (existing.family() == c.family) target = &existing;
    }
    if (target == nullptr) {
      target = out->Add();
      target->set_family(c.family);
    } else if (target->qualifier_size() == 0) {
      // A family entry with no qualifiers is reached here only after a whole-family request,
      // because a new entry always gets its qualifier added or cleared first.
      continue;  // the whole family is asked for already
    }
    if (c.qualifier) {
      target->add_qualifier(*c.qualifier);
    } else {
      // Removes qualifiers added for this family so far, widening it to the whole family.
      target->clear_qualifier();
    }
  }
}

// The entry of `family` in a mutation, added when missing.
::hbase::pb::MutationProto::ColumnValue* FamilyEntry(::hbase::pb::MutationProto* m, const std::string& family) {
  for (auto& existing : *m->mutable_column_value()) {
    if (existing.family() == family) return &existing;
  }
  auto* cv = m->add_column_value();
  cv->set_family(family);
  return cv;
}

}  // namespace

// Addresses the region by its full region name, the hbase:meta row key.
void SetRegion(::hbase::pb::RegionSpecifier* spec, const std::string& region_name) {
  spec->set_type(::hbase::pb::RegionSpecifier::REGION_NAME);
  spec->set_value(region_name);
}

void BuildFilter(const Filter& filter, ::hbase::pb::Filter* out) {
  switch (filter.kind) {
    case Filter::Kind::kPrefix: {
      ::hbase::pb::PrefixFilter f;
      f.set_prefix(filter.prefix);
      out->set_name(std::string(kPrefixFilterClass));
      out->set_serialized_filter(f.SerializeAsString());
      break;
    }
    case Filter::Kind::kKeyOnly: {
      ::hbase::pb::KeyOnlyFilter f;
      f.set_len_as_val(false);
      out->set_name(std::string(kKeyOnlyFilterClass));
      out->set_serialized_filter(f.SerializeAsString());
      break;
    }
    case Filter::Kind::kColumnPrefix: {
      ::hbase::pb::ColumnPrefixFilter f;
      f.set_prefix(filter.prefix);
      out->set_name(std::string(kColumnPrefixFilterClass));
      out->set_serialized_filter(f.SerializeAsString());
      break;
    }
    case Filter::Kind::kFirstKeyOnly:
      out->set_name(std::string(kFirstKeyOnlyFilterClass));
      out->set_serialized_filter(::hbase::pb::FirstKeyOnlyFilter().SerializeAsString());
      break;
  }
}

std::vector<Filter> ScanFilters(const hbase::Scan& scan) {
  std::vector<Filter> filters;
  if (scan.filter) filters.push_back(*scan.filter);
  if (!scan.keys_only) return filters;
  // True only when the scan's own filter is of `kind`, so keys-only adds no second copy of the
  // same filter.
  const auto given = [&](Filter::Kind kind) { return scan.filter && scan.filter->kind == kind; };
  // Keys-only adds FirstKeyOnly unless the user's filter is ColumnPrefix or FirstKeyOnly. A Prefix
  // filter with keys_only gives [Prefix, FirstKeyOnly, KeyOnly].
  if (!given(Filter::Kind::kColumnPrefix) && !given(Filter::Kind::kFirstKeyOnly)) {
    filters.push_back(Filter::FirstKeyOnly());
  }
  if (!given(Filter::Kind::kKeyOnly)) filters.push_back(Filter::KeyOnly());
  return filters;
}

void BuildGet(const hbase::Get& get, ::hbase::pb::Get* out) {
  out->set_row(get.row);
  AddColumns(get.columns, out->mutable_column());
  // max_versions is written only when it differs from 1.
  if (get.max_versions != 1) out->set_max_versions(get.max_versions);
  if (get.filter) BuildFilter(*get.filter, out->mutable_filter());
}

void BuildScan(const hbase::Scan& scan, ::hbase::pb::Scan* out) {
  AddColumns(scan.columns, out->mutable_column());
  out->set_start_row(scan.start_row);
  // An empty stop row is left unset, not sent as an empty key.
  if (!scan.stop_row.empty()) out->set_stop_row(scan.stop_row);
  if (scan.max_versions != 1) out->set_max_versions(scan.max_versions);
  const std::vector<Filter> filters = ScanFilters(scan);
  // With zero filters no filter field is set; one filter is sent bare, without a list around it.
  if (filters.size() == 1) {
    BuildFilter(filters.front(), out->mutable_filter());
  } else if (filters.size() > 1) {
    ::hbase::pb::FilterList list;
    list.set_operator_(::hbase::pb::FilterList::MUST_PASS_ALL);
    for (const Filter& f : filters) BuildFilter(f, list.add_filters());
    out->mutable_filter()->set_name(std::string(kFilterListClass));
    out->mutable_filter()->set_serialized_filter(list.SerializeAsString());
  }
  // A caching of zero leaves the field unset.
  if (scan.caching > 0) out->set_caching(scan.caching);
}

void BuildPut(const hbase::Put& put, ::hbase::pb::MutationProto* out) {
  out->set_row(put.row);
  out->set_mutate_type(::hbase::pb::MutationProto::PUT);
  if (put.timestamp) out->set_timestamp(*put.timestamp);
  for (const PutCell& c : put.cells) {
    auto* qv = FamilyEntry(out, c.family)->add_qualifier_value();
    qv->set_qualifier(c.qualifier);
    qv->set_value(c.value);
    // A cell's own timestamp wins over the Put's; with neither, the qualifier value carries no
    // timestamp.
    if (c.timestamp) {
      qv->set_timestamp(*c.timestamp);
    } else if (put.timestamp) {
      qv->set_timestamp(*put.timestamp);
    }
  }
}

void BuildDelete(const hbase::Delete& del, ::hbase::pb::MutationProto* out) {
  using MP = ::hbase::pb::MutationProto;
  out->set_row(del.row);
  out->set_mutate_type(MP::DELETE);
  if (del.timestamp) out->set_timestamp(*del.timestamp);
  for (const Delete::Entry& e : del.entries) {
    // Row-kind entries add nothing per family: a Delete whose entries are all row kind sends only
    // the row, the DELETE type and any timestamp.
    if (e.kind == Delete::Kind::kRow) continue;
    auto* qv = FamilyEntry(out, e.family)->add_qualifier_value();
    // An entry without its own timestamp takes the Delete's timestamp; with neither, none is set.
    std::optional<uint64_t> ts = e.timestamp ? e.timestamp : del.timestamp;
    if (ts) qv->set_timestamp(*ts);
    switch (e.kind) {
      case Delete::Kind::kFamily: qv->set_delete_type(MP::DELETE_FAMILY); break;
      case Delete::Kind::kFamilyVersion: qv->set_delete_type(MP::DELETE_FAMILY_VERSION); break;
      case Delete::Kind::kColumn:
        qv->set_qualifier(e.qualifier);
        qv->set_delete_type(MP::DELETE_MULTIPLE_VERSIONS);
        break;
      case Delete::Kind::kColumnVersion:
        qv->set_qualifier(e.qualifier);
        qv->set_delete_type(MP::DELETE_ONE_VERSION);
        break;
      case Delete::Kind::kRow: break;
    }
  }
}

RowResult ResultToRow(::hbase::pb::Result&& result) {
  RowResult row;
  row.cells.reserve(static_cast<size_t>(result.cell_size()));
  // The Result is taken by rvalue, so cell strings are moved out instead of copied.
  for (auto& c : *result.mutable_cell()) {
    Cell cell;
    cell.row = std::move(*c.mutable_row());
    cell.family = std::move(*c.mutable_family());
    cell.qualifier = std::move(*c.mutable_qualifier());
    cell.timestamp = c.timestamp();
    cell.value = std::move(*c.mutable_value());
    // The status of the conversion is discarded, so an unrecognized wire cell type does not fail
    // the row.
    if (c.has_cell_type()) (void)CellTypeFromWire(c.cell_type(), cell.type);
    row.cells.push_back(std::move(cell));
  }
  return row;
}

::hbase::pb::TableName ToTableName(const std::string& table) {
  // Splits a name such as "ns:t1" into namespace and qualifier for the protobuf TableName.
  const TableName parsed = TableName::Parse(table);
  ::hbase::pb::TableName name;
  name.set_namespace_(parsed.ns);
  name.set_qualifier(parsed.qualifier);
  return name;
}

}  // namespace kestrom::hbase
