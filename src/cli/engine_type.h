// The kind of server, fixed by the form of the address.
#ifndef KESTROM_CLI_ENGINE_TYPE_H_
#define KESTROM_CLI_ENGINE_TYPE_H_

namespace kestrom::cli {

enum class EngineType : int {
  EngineMySQL = 0,    // host and port, optionally after "mysql://"
  EngineTSDB = 1,     // "jdbc:kestrom:tsdb:url=" and a URL
  EngineTable = 2,    // "jdbc:kestrom:table:url=" and a URL
  EngineAvatica = 3,  // any other prefix, ":url=" and a URL
  EngineHBase = 4,    // "hbase://", host and port
};

inline bool isMySQL(EngineType e) { return e == EngineType::EngineMySQL; }
inline bool isHBase(EngineType e) { return e == EngineType::EngineHBase; }
inline bool isAvatica(EngineType e) {
  return e == EngineType::EngineTSDB || e == EngineType::EngineTable || e == EngineType::EngineAvatica;
}

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_ENGINE_TYPE_H_
