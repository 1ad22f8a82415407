/*
 * Tests saving and loading the shell history file, each test in a fresh temporary directory. A
 * save writes a temporary file named after the path plus ".tmp-" and then replaces the old file
 * with a new one, mode 0600 whatever the umask. A failed save leaves the old file and no
 * temporary. Entries that would not read back stay in memory only. A HistoryFile whose load did
 * not read every line later only appends new entries, so refused lines survive. The path comes
 * from HOME, else USERPROFILE.
 */
#include "quillet/history_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrom::quillet {
namespace {

using Entries = std::vector<std::string>;

class HistoryFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so tmpl then holds the created directory's name.
  void SetUp() override {
    char tmpl[] = "/tmp/history_file_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/.kestrom_cli_history";
  }
  // Write permission is restored first because one test makes the directory read-only, which would
  // make the unlinks fail. Then each entry, the sub directory and the directory itself are
  // removed.
  void TearDown() override {
    ::chmod(dir_.c_str(), 0700);
    for (const auto& name : Names()) ::unlink((dir_ + "/" + name).c_str());
    ::rmdir((dir_ + "/sub").c_str());
    ::rmdir(dir_.c_str());
  }

  // The names in the test directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir_.c_str());
    if (d == nullptr) return names;
    // readdir also returns "." and ".."; they are dropped, and sorting makes the listing
    // independent of file-system order.
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  // chmod follows open because open's mode is reduced by the umask and is ignored when the file
  // already exists.
  static void Put(const std::string& path, const std::string& data, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    ::chmod(path.c_str(), mode);
  }

  static std::string Get(const std::string& path) {
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY);
    // A missing file reads as "<missing>", which no expected content equals.
    if (fd < 0) return "<missing>";
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return data;
  }

  static mode_t Mode(const std::string& path) {
    struct stat st;
    // Keeps the permission, setuid, setgid and sticky bits; a failed stat gives 0.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  std::string dir_, path_;
};

TEST_F(HistoryFileTest, SaveThenLoadRoundTrips) {
  History h;
  // The entries include a blank, a multi-byte one and a duplicate. All five are written one per
  // line in order and come back unchanged.
  for (const char* e : {"select 1;", "", "use db", "café ☕", "select 1;"}) h.Append(e);
  ASSERT_TRUE(SaveHistoryFile(h, path_));
  EXPECT_EQ(Get(path_), "select 1;\n\nuse db\ncafé ☕\nselect 1;\n");
  History loaded;
  ASSERT_TRUE(LoadHistoryFile(loaded, path_));
  EXPECT_EQ(loaded.Entries(), h.Entries());
  EXPECT_EQ(Names(), std::vector<std::string>{".kestrom_cli_history"});
}

TEST_F(HistoryFileTest, EmptyHistoryGivesEmptyFile) {
  Put(path_, "old\n", 0600);
  History h;
  ASSERT_TRUE(SaveHistoryFile(h, path_));
  EXPECT_EQ(Get(path_), "");
}

TEST_F(HistoryFileTest, CreatedOwnerOnlyEvenWithUmaskZero) {
  // Under umask 0 a plain create could leave the file world-readable, yet the save gives 0600. The
  // umask is restored before asserting so a failure cannot leak it.
  const mode_t old = ::umask(0);
  History h;
  h.Append("connect addr user");
  auto st = SaveHistoryFile(h, path_);
  ::umask(old);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(Mode(path_), 0600u);
}

TEST_F(HistoryFileTest, CreatedOwnerReadableUnderStrictUmask) {
  // Umask 0777 would strip every bit from a plain create, yet the saved file is still
  // owner-readable and writable.
  const mode_t old = ::umask(0777);
  History h;
  h.Append("a");
  auto st = SaveHistoryFile(h, path_);
  ::umask(old);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(Mode(path_), 0600u);
}

TEST_F(HistoryFileTest, ReplacesAWorldReadableFileAsAWholeNewFile) {
  Put(path_, "old1\nold2\nold3\n", 0666);
  struct stat before;
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  // A reader that opened the old file keeps seeing it whole.
  const int old_fd = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);
  History h;
  h.Append("a");
  h.Append("b");
  ASSERT_TRUE(SaveHistoryFile(h, path_));
  EXPECT_EQ(Get(path_), "a\nb\n");
  EXPECT_EQ(Mode(path_), 0600u);
  struct stat after;
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "rewritten in place, not renamed";
  char buf[64];
  const ssize_t n = ::read(old_fd, buf, sizeof buf);
  ::close(old_fd);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), "old1\nold2\nold3\n");
  EXPECT_EQ(Names(), std::vector<std::string>{".kestrom_cli_history"});
}

TEST_F(HistoryFileTest, FailedWriteLeavesOldFileAndNoTemporary) {
  Put(path_, "old\n", 0600);
  History h;
  for (int i = 0; i < 20; ++i) h.Append("select " + std::to_string(i) + ";");
  // A file size limit makes write(2) fail with EFBIG, also for root.
  struct sigaction ignore = {}, old_action = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto st = SaveHistoryFile(h, path_);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  ASSERT_FALSE(st);
  const std::string text = st.error().Text();
  // The error names the temporary file, so the failed write never touched the history file itself.
  EXPECT_EQ(text.rfind("write " + path_ + ".tmp-", 0), 0u) << text;
  EXPECT_NE(text.find(": file too large"), std::string::npos) << text;
  EXPECT_EQ(Get(path_), "old\n");
  EXPECT_EQ(Names(), std::vector<std::string>{".kestrom_cli_history"});
}

TEST_F(HistoryFileTest, UnwritableDirectoryLeavesOldFile) {
  // Root bypasses directory permissions, so the failure could not be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  Put(path_, "old\n", 0600);
  // Mode 0500 forbids creating the temporary file. The error shows the name template with its
  // XXXXXX unfilled because creation never succeeded.
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  History h;
  h.Append("new");
  auto st = SaveHistoryFile(h, path_);
  ::chmod(dir_.c_str(), 0700);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "open " + path_ + ".tmp-XXXXXX: permission denied");
  EXPECT_EQ(Get(path_), "old\n");
  EXPECT_EQ(Names(), std::vector<std::string>{".kestrom_cli_history"});
}

TEST_F(HistoryFileTest, MissingDirectoryFails) {
  const std::string path = dir_ + "/no-such-dir/.kestrom_cli_history";
  History h;
  h.Append("a");
  auto st = SaveHistoryFile(h, path);
  ASSERT_FALSE(st);
  // A missing parent directory fails the same way; it is not created.
  EXPECT_EQ(st.error().Text(), "open " + path + ".tmp-XXXXXX: no such file or directory");
}

TEST_F(HistoryFileTest, EntriesThatWouldNotReadBackStayInMemoryOnly) {
  History h;
  // 4095 bytes is the longest entry that is stored; 4096 is refused.
  const std::string longest(4095, 'y');
  // Only ok1, the 4095-byte entry and ok2 are written. The rest hold a CR or LF, invalid UTF-8, or
  // are too long, yet the in-memory history keeps all nine.
  const Entries all = {"ok1",  std::string(4096, 'x'), "a\nb", "c\rd", "e\r",
                       "\xff", "\xed\xa0\x80",          longest, "ok2"};
  for (const auto& e : all) h.Append(e);
  ASSERT_TRUE(SaveHistoryFile(h, path_));
  EXPECT_EQ(h.Entries(), all);
  EXPECT_EQ(Get(path_), "ok1\n" + longest + "\nok2\n");
  History loaded;
  auto st = LoadHistoryFile(loaded, path_);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(loaded.Entries(), (Entries{"ok1", longest, "ok2"}));
}

TEST(StorableEntryTest, Table) {
  // Rules checked: at most 4095 bytes, no CR or LF anywhere, and valid UTF-8 without truncated or
  // overlong sequences. An embedded NUL is allowed; its string needs an explicit length to keep
  // it.
  const std::map<std::string, bool> cases = {
      {"", true},
      {"select 1;", true},
      {"naïve ☕ 𝄞", true},
      {std::string(4095, 'a'), true},
      {std::string(4096, 'a'), false},
      {"a\nb", false},
      {"a\r", false},
      {"\ra", false},
      {"bad \xc3", false},
      {"\xc0\x80", false},
      {std::string("nul\0inside", 10), true},
  };
  for (const auto& [entry, want] : cases) {
    EXPECT_EQ(IsStorableHistoryEntry(entry), want) << entry.size() << " bytes";
  }
}

TEST_F(HistoryFileTest, LoadMissingFileLoadsNothing) {
  History h;
  h.Append("kept");
  // A missing file is not an error and leaves the entries already in memory in place.
  ASSERT_TRUE(LoadHistoryFile(h, dir_ + "/none"));
  EXPECT_EQ(h.Entries(), (Entries{"kept"}));
}

TEST_F(HistoryFileTest, LoadSkipsABadLineAndGoesOn) {
  // The invalid line is reported by its 1-based number, yet the lines after it are still loaded,
  // so both the error and the entries come back.
  Put(path_, "one\ntwo\n\xff\nfour\n", 0600);
  History h;
  auto st = LoadHistoryFile(h, path_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "invalid string at line 3");
  EXPECT_EQ(h.Entries(), (Entries{"one", "two", "four"}));
}

// A file holding lines the reader refuses is never rewritten from that
// load: the saves append, and every line already there stays.
TEST_F(HistoryFileTest, RefusedLinesSurviveLaterSaves) {
  // The 5000-byte line and "c\xff" are refused, while the final "c" without a newline loads. The
  // saves append "help" and then "exit", adding the newline the last line lacked. The third save
  // has nothing new and leaves the file as it is.
  const std::string big(5000, 'x');
  Put(path_, "a\n" + big + "\nb\nc\xff\nc", 0600);
  History h;
  HistoryFile file(path_);
  EXPECT_FALSE(file.Load(h));
  EXPECT_FALSE(file.loaded_whole());
  EXPECT_EQ(h.Entries(), (Entries{"a", "b", "c"}));
  h.Append("help");
  ASSERT_TRUE(file.Save(h));
  h.Append("exit");
  ASSERT_TRUE(file.Save(h));
  ASSERT_TRUE(file.Save(h));  // nothing new: nothing written
  EXPECT_EQ(Get(path_), "a\n" + big + "\nb\nc\xff\nc\nhelp\nexit\n");
}

TEST_F(HistoryFileTest, WholeLoadsAreRewrittenAndMissingFilesMade) {
  History h;
  HistoryFile file(path_);
  // A missing file counts as a whole load, so the first save writes the history in full. The
  // second HistoryFile loads "x" whole and rewrites the file with x and y.
  ASSERT_TRUE(file.Load(h));  // missing: loads nothing
  EXPECT_TRUE(file.loaded_whole());
  h.Append("x");
  ASSERT_TRUE(file.Save(h));
  EXPECT_EQ(Get(path_), "x\n");
  History again;
  HistoryFile second(path_);
  ASSERT_TRUE(second.Load(again));
  again.Append("y");
  ASSERT_TRUE(second.Save(again));
  EXPECT_EQ(Get(path_), "x\ny\n");
}

// Both a directory and a fifo are refused as not regular files. The fifo has no writer, so a
// blocking open would hang here.
TEST_F(HistoryFileTest, LoadRefusesADirectoryAndAFifoWithoutWaiting) {
  History h;
  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0700), 0);
  auto st = LoadHistoryFile(h, dir_ + "/sub");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "open " + dir_ + "/sub: not a regular file");
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  st = LoadHistoryFile(h, fifo);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "open " + fifo + ": not a regular file");
  EXPECT_EQ(h.Size(), 0u);
}

// The save writes through the symlink: the link itself remains, its target gets the new content,
// and no temporary is left.
TEST_F(HistoryFileTest, SaveFollowsASymlinkAndKeepsIt) {
  const std::string target = dir_ + "/real_history";
  Put(target, "old\n", 0600);
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  History h;
  h.Append("new");
  ASSERT_TRUE(SaveHistoryFile(h, path_));
  struct stat st;
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Get(target), "new\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{".kestrom_cli_history", "real_history"}));
}

TEST_F(HistoryFileTest, SaveLeavesALinkToDevNullAlone) {
  // The link is followed to /dev/null, which is not a regular file, so the save fails, names the
  // target in its error and leaves the link as it was.
  ASSERT_EQ(::symlink("/dev/null", path_.c_str()), 0);
  History h;
  h.Append("secret statement");
  auto st = SaveHistoryFile(h, path_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "open /dev/null: not a regular file");
  struct stat link;
  ASSERT_EQ(::lstat(path_.c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(Names(), std::vector<std::string>{".kestrom_cli_history"});
}

// A non-empty HOME wins over USERPROFILE, and a trailing slash is not doubled. Both variables
// empty, or a null lookup, gives an empty path.
TEST(HistoryFilePathTest, Table) {
  struct Case {
    std::string home, userprofile, want;
  };
  const std::vector<Case> cases = {
      {"/home/u", "/other", "/home/u/.kestrom_cli_history"},
      {"/home/u/", "", "/home/u/.kestrom_cli_history"},
      {"/", "", "/.kestrom_cli_history"},
      {"", "/profiles/u", "/profiles/u/.kestrom_cli_history"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Answers only HOME and USERPROFILE from the case, and empty text for any other name.
    auto env = [&](const std::string& name) {
      if (name == "HOME") return c.home;
      if (name == "USERPROFILE") return c.userprofile;
      return std::string();
    };
    EXPECT_EQ(HistoryFilePath(env), c.want) << "HOME=" << c.home << " USERPROFILE=" << c.userprofile;
  }
  EXPECT_EQ(HistoryFilePath(nullptr), "");
}

}  // namespace
}  // namespace kestrom::quillet
