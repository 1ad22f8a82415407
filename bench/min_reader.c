/* The floor of the benchmark: a minimal libmariadb reader that runs one
 * query, fetches every row over the text protocol (unbuffered, like
 * `mariadb --quick` and kestrom-cli) and prints nothing. The row count goes
 * to standard error.
 *
 *   min_reader HOST PORT USER DATABASE QUERY     (password in MYSQL_PWD)
 */
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s HOST PORT USER DATABASE QUERY\n", argv[0]);
    return 2;
  }
  const char* password = getenv("MYSQL_PWD");
  MYSQL* m = mysql_init(NULL);
  if (m == NULL) return 1;
  if (mysql_real_connect(m, argv[1], argv[3], password, argv[4], (unsigned)atoi(argv[2]), NULL, 0) == NULL) {
    fprintf(stderr, "connect: %s\n", mysql_error(m));
    return 1;
  }
  if (mysql_real_query(m, argv[5], (unsigned long)strlen(argv[5])) != 0) {
    fprintf(stderr, "query: %s\n", mysql_error(m));
    return 1;
  }
  MYSQL_RES* res = mysql_use_result(m);
  if (res == NULL) {
    fprintf(stderr, "use_result: %s\n", mysql_error(m));
    return 1;
  }
  const unsigned fields = mysql_num_fields(res);
  unsigned long long rows = 0, bytes = 0;
  MYSQL_ROW row;
  while ((row = mysql_fetch_row(res)) != NULL) {
    const unsigned long* lengths = mysql_fetch_lengths(res);
    for (unsigned i = 0; i < fields; ++i) bytes += lengths[i];
    ++rows;
  }
  if (mysql_errno(m) != 0) {
    fprintf(stderr, "fetch: %s\n", mysql_error(m));
    return 1;
  }
  mysql_free_result(res);
  mysql_close(m);
  fprintf(stderr, "%llu rows, %llu bytes\n", rows, bytes);
  return 0;
}
