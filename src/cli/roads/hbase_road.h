// The HBase road: the wide tables through HBase-shell-style commands, over
// HBase RPC found through ZooKeeper. It holds no SQL handle.
#ifndef KESTROM_CLI_ROADS_HBASE_ROAD_H_
#define KESTROM_CLI_ROADS_HBASE_ROAD_H_

#include "cli/roads/road.h"

namespace kestrom::cli {

const Road& HBaseRoad();

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_ROADS_HBASE_ROAD_H_
