// The Avatica roads: the time-series engine (EngineTSDB), the wide-table
// engine (EngineTable) and any other Avatica server (EngineAvatica), over
// Protocol Buffers on HTTP or HTTPS.
#ifndef KESTROM_CLI_ROADS_AVATICA_ROAD_H_
#define KESTROM_CLI_ROADS_AVATICA_ROAD_H_

#include "cli/engine_type.h"
#include "cli/roads/road.h"

namespace kestrom::cli {

// The road of one of the three Avatica engines.
const Road& AvaticaRoad(EngineType engine);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_ROADS_AVATICA_ROAD_H_
