// Shared pieces of the table commands: the family map of create and the
// result of list.
#ifndef KESTROM_CLI_HBASE_HBASE_TABLE_NAMES_H_
#define KESTROM_CLI_HBASE_HBASE_TABLE_NAMES_H_

#include <vector>

#include "cli/hbase/hbase_args.h"
#include "cli/output/query_result.h"
#include "hbase/admin.h"

namespace kestrom::cli {

// Family name -> (hash key as typed -> value text), one entry per distinct
// name, a later spec replacing an earlier one whole; a family named alone
// maps to no attributes.
hbase::FamilyMap hbaseFamiliesMap(const std::vector<hbaseCFSpec>& specs);

// What create sends for each family: exactly the eleven default
// attributes, each taken from the family's map when the key is spelled
// exactly so, else its default; every other key is dropped.
hbase::FamilyMap hbaseCreateFamilies(const hbase::FamilyMap& families);

// One column "TABLE" (VARCHAR), one row per name in the server's order:
// the qualifier alone in the default namespace, else "ns:qualifier".
QueryResult hbaseTableNamesResult(const std::vector<hbase::TableName>& names);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_HBASE_TABLE_NAMES_H_
