// The CSV import against the test Avatica server, beside that server's own
// rate when fed pre-built batches.
//
//   import_bench <kestrom-cli> <work-dir> [rows] [batch] [runs]
//
// Writes a CSV file of `rows` rows (default 1,000,000) of five columns
// (BIGINT, VARCHAR, DOUBLE, BOOLEAN, TIMESTAMP); then, for -concurrent 1, 4
// and 10, `runs` times (default 3) in turn:
//   - the limit: 10 tasks writing the same rows, already typed, in units of
//     `batch` rows through the Avatica driver (prepare, one execution per
//     row, close: one batch per unit), into a fresh test Avatica server on
//     127.0.0.1 (SQLite in <work-dir>);
//   - kestrom-cli importing the file into another fresh one, its wall time
//     and peak resident memory (GNU time).
// Prints a Markdown table: per concurrency the medians of the limit's and
// the import's seconds, the import's rate and peak, and the median of the
// paired ratios (the limit's time over the import's: 1.00 is the server's
// own pace). One more import of a tenth of the rows at -concurrent 10
// shows that memory follows the units in flight, not the file.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "avatica/driver.h"
#include "peers/avatica/avatica_server.h"
#include "sql/db.h"

extern char** environ;

namespace {

using kestrom::Context;
using Clock = std::chrono::steady_clock;

const char* kTable = "create table bench (id bigint primary key, name varchar(32), amount double, ok boolean, at timestamp);";

std::vector<kestrom::sql::Value> RowOf(int64_t i) {
  return {i, "name-" + std::to_string(i), static_cast<double>(i) * 1.25, i % 3 == 0, int64_t{1700000000000} + i};
}

void WriteCsv(const std::string& path, int64_t rows) {
  std::ofstream out(path, std::ios::binary);
  out << "id,name,amount,ok,at\n";
  for (int64_t i = 1; i <= rows; ++i) {
    out << i << ",name-" << i << ',' << static_cast<double>(i) * 1.25 << ',' << (i % 3 == 0 ? "true" : "false") << ','
        << (1700000000000 + i) << '\n';
  }
}

// Seconds for writing `rows` pre-built rows in units of `batch` on
// `concurrent` tasks, one handle each.
double Limit(const std::string& url, int64_t rows, int64_t batch, int concurrent) {
  std::vector<std::vector<kestrom::sql::Value>> all;
  all.reserve(static_cast<size_t>(rows));
  for (int64_t i = 1; i <= rows; ++i) all.push_back(RowOf(i));
  const int64_t units = (rows + batch - 1) / batch;
  std::atomic<int64_t> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> tasks;
  for (int t = 0; t < concurrent; ++t) {
    tasks.emplace_back([&] {
      auto db = kestrom::sql::DB::Open("avatica", url + "?batching=true&frameMaxSize=1000");
      if (!db) std::abort();
      for (int64_t u = next++; u < units; u = next++) {
        auto conn = (*db)->Pin(Context::Background());
        if (!conn) std::abort();
        auto stmt = (*conn)->Prepare(Context::Background(), "upsert into `bench`(`id`,`name`,`amount`,`ok`,`at`) values(?,?,?,?,?)");
        if (!stmt) std::abort();
        for (int64_t i = u * batch; i < std::min(rows, (u + 1) * batch); ++i) {
          if (!(*stmt)->Exec(Context::Background(), all[static_cast<size_t>(i)])) std::abort();
        }
        if (!(*stmt)->Close()) std::abort();
      }
      (*db)->Close();
    });
  }
  for (auto& t : tasks) t.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Run {
  double seconds = 0;
  double peak_mib = 0;
  int status = -1;
};

// Peak memory through GNU time: a child spawned from this process would
// start its count at this process's own peak (the count survives exec).
Run RunCli(const std::string& dir, std::vector<std::string> args) {
  const std::string rss_file = dir + "/rss";
  args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", rss_file});
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::ifstream rss(rss_file);
  double kib = 0;
  rss >> kib;
  r.peak_mib = kib / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A fresh server's database file in `dir`, gone when the run is done.
class ScratchDb {
 public:
  ScratchDb(const std::string& dir, const std::string& name) : path_(dir + "/" + name + ".sqlite") { Remove(); }
  ~ScratchDb() { Remove(); }
  const std::string& path() const { return path_; }

 private:
  void Remove() {
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix, ec);
  }
  std::string path_;
};

Run Import(const std::string& cli, const std::string& dir, const std::string& csv, const std::string& name,
           int64_t batch, int concurrent) {
  const ScratchDb db(dir, name);
  kestrom::testing::AvaticaServer server({}, db.path());
  server.Sql(kTable);
  return RunCli(dir, {cli, "-url", "jdbc:kestrom:table:url=" + server.url(), "-username", "bench", "-password",
                      "bench", "-input", csv, "-table", "bench", "-format", "csv", "-batch", std::to_string(batch),
                      "-concurrent", std::to_string(concurrent)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: import_bench <kestrom-cli> <work-dir> [rows] [batch] [runs]\n");
    return 2;
  }
  const std::string cli = argv[1], dir = argv[2];
  const int64_t rows = argc > 3 ? std::atoll(argv[3]) : 1'000'000;
  const int64_t batch = argc > 4 ? std::atoll(argv[4]) : 2000;
  const int runs = argc > 5 ? std::atoi(argv[5]) : 3;
  kestrom::avatica::RegisterAvaticaDriver();
  const std::string csv = dir + "/bench.csv";
  WriteCsv(csv, rows);

  std::printf(
      "| concurrent | limit s | import s | import rows/s | import peak MiB | paired ratio |\n"
      "|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  int failures = 0;
  for (int concurrent : {1, 4, 10}) {
    std::vector<double> limit_s, import_s, peak, ratio;
    for (int r = 0; r < runs; ++r) {
      const std::string tag = std::to_string(concurrent) + "-" + std::to_string(r);
      double limit = 0;
      {
        const ScratchDb db(dir, "limit-" + tag);
        kestrom::testing::AvaticaServer server({}, db.path());
        server.Sql(kTable);
        limit = Limit(server.url(), rows, batch, 10);
      }
      const Run run = Import(cli, dir, csv, "import-" + tag, batch, concurrent);
      if (run.status != 0) ++failures;
      limit_s.push_back(limit);
      import_s.push_back(run.seconds);
      peak.push_back(run.peak_mib);
      ratio.push_back(limit / run.seconds);
    }
    const double secs = Median(import_s);
    std::printf("| %d%s | %.2f | %.2f | %.0f | %.1f | %.2f× |\n", concurrent, failures > 0 ? " (FAILED)" : "",
                Median(limit_s), secs, static_cast<double>(rows) / secs, Median(peak), Median(ratio));
    std::fflush(stdout);
  }
  // Memory is bounded by the units in flight, not by the file: a tenth of
  // the rows at -concurrent 10 peaks about as high.
  const std::string small_csv = dir + "/small.csv";
  WriteCsv(small_csv, rows / 10);
  const Run small = Import(cli, dir, small_csv, "small", batch, 10);
  if (small.status != 0) ++failures;
  std::printf("\nA tenth of the rows (%lld) at -concurrent 10: %.2f s, peak %.1f MiB%s.\n",
              static_cast<long long>(rows / 10), small.seconds, small.peak_mib, small.status == 0 ? "" : " (FAILED)");
  return failures == 0 ? 0 : 1;
}
