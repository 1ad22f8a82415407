#include "quillet/history.h"

#include <utf8proc.h>

#include <algorithm>
#include <utility>

#include "base/utf8_decode.h"

namespace kestrom::quillet {
namespace {

// Simple lower-case mapping, one code point for one.
std::u32string LowerRunes(std::string_view s) {
  std::u32string out = DecodeRunes(s);
  for (char32_t& c : out) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return out;
}

// Whether a line fits the 4096-byte buffer together with its line end.
bool TooLong(const LineReader::RawLine& line) {
  if (line.too_long) return true;
  const size_t end_bytes = line.end == LineReader::LineEnd::kCrLf ? 2 : 1;
  return line.text.size() + end_bytes > LineReader::kBufferSize;
}

// Reads and drops the rest of a line whose start was too long.
Status SkipRestOfLine(LineReader& reader) {
  for (;;) {
    auto more = reader.ReadRawLine(LineReader::kBufferSize);
    if (!more) {
      if (more.error().Is(EndOfInput())) return {};
      return Fail(more.error());
    }
    if (more->end != LineReader::LineEnd::kNone) return {};
  }
}

}  // namespace

void History::AddLocked(std::string text) {
  entries_.push_back(std::move(text));
  ++added_;
  while (entries_.size() > kMaxHistoryEntries) entries_.pop_front();
}

void History::Append(std::string text) {
  WriterLock lock(mu_);
  if (!entries_.empty() && entries_.back() == text) return;
  AddLocked(std::move(text));
}

Result<size_t> History::Read(LineReader& reader, size_t* lines_read) {
  WriterLock lock(mu_);
  size_t count = 0;
  Error refused;  // the first line that could not be taken
  for (;;) {
    // A limit of the buffer size bounds memory: anything longer is refused.
    auto line = reader.ReadRawLine(LineReader::kBufferSize);
    if (!line) {
      if (lines_read != nullptr) *lines_read = count;
      if (!line.error().Is(EndOfInput())) return Fail(line.error());
      if (refused) return Fail(refused);
      return count;
    }
    const size_t number = ++count;
    if (TooLong(*line)) {
      // The rest of the line stays unread; it is skipped with the line.
      if (!refused) refused = Errorf("line {} is too long", number);
      if (line->end == LineReader::LineEnd::kNone) {
        if (auto st = SkipRestOfLine(reader); !st) {
          if (lines_read != nullptr) *lines_read = count;
          return Fail(st.error());
        }
      }
      continue;
    }
    if (!IsValidUTF8(line->text)) {
      if (!refused) refused = Errorf("invalid string at line {}", number);
      continue;
    }
    AddLocked(std::move(line->text));
  }
}

Result<size_t> History::ReadFd(int fd, size_t* lines_read) {
  LineReader reader(fd, LineReader::Ownership::kBorrowed);
  return Read(reader, lines_read);
}

Result<size_t> History::ReadText(std::string_view text, size_t* lines_read) {
  LineReader reader{std::string(text)};
  return Read(reader, lines_read);
}

Result<size_t> History::Write(Writer& out, size_t* written) const {
  ReaderLock lock(mu_);
  size_t count = 0;
  for (const std::string& entry : entries_) {
    std::string line;
    line.reserve(entry.size() + 1);
    line.append(entry).push_back('\n');
    if (auto st = out.Write(line); !st) {
      if (written != nullptr) *written = count;
      return Fail(st.error());
    }
    ++count;
  }
  if (written != nullptr) *written = count;
  return count;
}

uint64_t History::Added() const {
  ReaderLock lock(mu_);
  return added_;
}

std::vector<std::string> History::EntriesSince(uint64_t mark, uint64_t* now) const {
  ReaderLock lock(mu_);
  if (now != nullptr) *now = added_;
  const uint64_t fresh = added_ > mark ? added_ - mark : 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(fresh, entries_.size()));
  return {entries_.end() - static_cast<std::ptrdiff_t>(n), entries_.end()};
}

void History::Clear() {
  WriterLock lock(mu_);
  entries_.clear();
}

std::vector<std::string> History::Entries() const {
  ReaderLock lock(mu_);
  return {entries_.begin(), entries_.end()};
}

size_t History::Size() const {
  ReaderLock lock(mu_);
  return entries_.size();
}

// The caller's guard holds the lock for as long as the reference lives;
// the analysis follows no lock that a value holds.
const std::deque<std::string>& History::Entries(const ReadGuard& guard) const NO_THREAD_SAFETY_ANALYSIS {
  return entries_;
}

std::vector<std::string> History::ByPrefix(const ReadGuard& guard, std::string_view prefix) const {
  ReadGuard own;
  if (!Holds(guard)) own = ReadGuard(mu_);
  // Held through `guard` or `own`, which the analysis cannot follow.
  mu_.AssertReaderHeld();
  const std::u32string want = LowerRunes(prefix);
  std::vector<std::string> out;
  for (const std::string& entry : entries_) {
    // Each code point takes at least one byte, so a shorter entry can't match.
    if (entry.size() < want.size()) continue;
    const std::u32string have = LowerRunes(entry);
    if (have.size() >= want.size() && std::equal(want.begin(), want.end(), have.begin())) {
      out.push_back(entry);
    }
  }
  return out;
}

}  // namespace kestrom::quillet
