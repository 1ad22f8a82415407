// A program that calls libmariadb directly, linked against kestrom_core
// alone: it must fail to link, since the library is reached only through
// mysql::MariaDbApi (the headers stay usable).
#include <mysql.h>

int main() { return mysql_init(nullptr) == nullptr ? 1 : 0; }
