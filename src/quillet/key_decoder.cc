/*
 * Decodes terminal input one byte at a time with a state machine and queues the Keys it produces
 * for Next, oldest first. Feed dispatches on state_. Ground handles plain bytes, ESC and UTF-8
 * lead bytes. The UTF-8 state gathers continuation bytes in seq_, while the ESC, CSI, SS3 and
 * Linux-console states read escape sequences, with seq_ holding the CSI parameter bytes. Reset
 * returns to ground and clears seq_, utf8_need_ and overflow_, leaving queued keys alone. Flush
 * settles whatever sequence is still open when input pauses.
 */
#include "quillet/key_decoder.h"

#include <charconv>
#include <vector>

#include "base/utf8_decode.h"

namespace kestrom::quillet {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The numbers of a CSI parameter text; an empty field reads as -1.
std::vector<int> Params(std::string_view text) {
  // Splits on ';' and parses each field as a decimal int: "1;5" gives {1,5}, "" gives {-1} and
  // ";5" gives {-1,5}, so the result always has at least one element.
  std::vector<int> out;
  size_t start = 0;
  while (true) {
    const size_t semi = text.find(';', start);
    const std::string_view field = text.substr(start, semi == std::string_view::npos ? text.npos : semi - start);
    int v = -1;
    if (!field.empty()) {
      auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
      // A field that does not parse as a whole int, such as a number too large for int, becomes
      // -2.
      if (ec != std::errc() || ptr != field.data() + field.size()) v = -2;
    }
    out.push_back(v);
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

// Maps the first parameter of a CSI sequence ending in '~' to its key; codes with no entry, such
// as 16 or 22, give nullopt and the sequence is dropped.
std::optional<Action> TildeKey(int code) {
  switch (code) {
    case 1: case 7: return Action::kHome;
    case 2: return Action::kInsert;
    case 3: return Action::kDelete;
    case 4: case 8: return Action::kEnd;
    case 5: return Action::kPageUp;
    case 6: return Action::kPageDown;
    case 11: return Action::kF1;
    case 12: return Action::kF2;
    case 13: return Action::kF3;
    case 14: return Action::kF4;
    case 15: return Action::kF5;
    case 17: return Action::kF6;
    case 18: return Action::kF7;
    case 19: return Action::kF8;
    case 20: return Action::kF9;
    case 21: return Action::kF10;
    case 23: return Action::kF11;
    case 24: return Action::kF12;
    default: return std::nullopt;
  }
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  // The cast keeps bytes from 0x80 up from turning negative where char is signed.
  for (char c : bytes) Feed(static_cast<unsigned char>(c));
}

std::optional<Key> KeyDecoder::Next() {
  if (keys_.empty()) return std::nullopt;
  Key k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  seq_.clear();
  utf8_need_ = 0;
  overflow_ = false;
}

void KeyDecoder::Feed(unsigned char b) {
  switch (state_) {
    case State::kGround:
      Ground(b);
      return;
    case State::kUtf8:
      if (b < 0x80 || b > 0xBF) {
        // The character ended early: one replacement per byte, then the
        // byte anew.
        for (size_t i = 0; i < seq_.size(); ++i) Emit(Key::Char(kReplacement));
        Reset();
        Ground(b);
        return;
      }
      seq_.push_back(static_cast<char>(b));
      // A lead byte such as 0xE2 sets utf8_need_ to 2, so the character is decoded once both
      // continuation bytes have arrived.
      if (--utf8_need_ == 0) {
        const DecodedRune r = DecodeRuneAt(seq_, 0);
        // The decoded width must cover every collected byte, so the whole sequence was one valid
        // rune.
        if (r.valid && r.width == seq_.size()) {
          Emit(Key::Char(r.rune));
        } else {
          // Overlong forms, surrogates and the like: one U+FFFD per byte.
          for (size_t i = 0; i < seq_.size(); ++i) Emit(Key::Char(kReplacement));
        }
        Reset();
      }
      return;
    case State::kEsc:
      // Reset clears seq_ so a CSI starts without parameters; only '[' and 'O' then leave ground.
      Reset();
      switch (b) {
        case '[': state_ = State::kCsi; return;
        case 'O': state_ = State::kSs3; return;
        case 'b': Emit(Key::Act(Action::kAltB)); return;
        case 'd': Emit(Key::Act(Action::kAltD)); return;
        case 'f': Emit(Key::Act(Action::kAltF)); return;
        case 'y': Emit(Key::Act(Action::kAltY)); return;
        case 8: case 127: Emit(Key::Act(Action::kAltBackspace)); return;
        default:
          // ESC a, for example, yields Escape and then 'a'; a second ESC puts the decoder straight
          // back into this state.
          Emit(Key::Char(kEscape));
          Ground(b);
          return;
      }
    case State::kCsi:
      Csi(b);
      return;
    case State::kSs3:
      Ss3(b);
      return;
    case State::kLinuxF:
      Reset();
      // ESC [ [ A..E are F1..F5, counted from kF1, so this relies on kF1 to kF5 being consecutive
      // in Action.
      if (b >= 'A' && b <= 'E') {
        Emit(Key::Act(static_cast<Action>(static_cast<int>(Action::kF1) + (b - 'A'))));
      } else if (b < 0x20 || b >= 0x7F) {
        Ground(b);
      }
      return;
  }
}

void KeyDecoder::Ground(unsigned char b) {
  if (b == 0x1B) {
    state_ = State::kEsc;
    return;
  }
  if (b < 0x80) {
    Emit(Key::Char(b));
    return;
  }
  size_t need = 0;
  // 0xC0, 0xC1, 0xF5 and up, and stray continuation bytes 0x80..0xBF get no length and become one
  // U+FFFD each.
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b >= 0xE0 && b <= 0xEF) need = 2;
  else if (b >= 0xF0 && b <= 0xF4) need = 3;
  if (need == 0) {
    Emit(Key::Char(kReplacement));
    return;
  }
  state_ = State::kUtf8;
  seq_.assign(1, static_cast<char>(b));
  utf8_need_ = need;
}

void KeyDecoder::Csi(unsigned char b) {
  if (b >= 0x20 && b <= 0x3F) {  // parameters and intermediates
    // Past kMaxSequence (32) bytes nothing more is kept, but the sequence is still read up to its
    // final byte and then dropped instead of dispatched.
    if (seq_.size() < kMaxSequence) seq_.push_back(static_cast<char>(b));
    else overflow_ = true;
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    // A '[' right after ESC [ opens the Linux console function keys rather than ending the
    // sequence.
    if (b == '[' && seq_.empty()) {
      Reset();
      state_ = State::kLinuxF;
      return;
    }
    if (!overflow_) DispatchCsi(b);
    Reset();
    return;
  }
  // A control byte or text inside the sequence: it was no sequence after all.
  Reset();
  Ground(b);
}

void KeyDecoder::DispatchCsi(unsigned char final_byte) {
  const std::string_view text = seq_;
  // Private parameters (such as "?" or ">") and intermediates are replies
  // or reports, not keys.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == ';')) return;
  }
  const std::vector<int> p = Params(text);
  // The second parameter is the modifier, 1 when absent: ESC [ 1 ; 5 C gives p = {1,5} and so
  // Ctrl+Right, while 1;2 C stays plain Right.
  const int mod = p.size() >= 2 ? p[1] : 1;
  const bool ctrl_only = mod == 5;
  switch (final_byte) {
    case 'A': Emit(Key::Act(Action::kUp)); return;
    case 'B': Emit(Key::Act(Action::kDown)); return;
    case 'C': Emit(Key::Act(ctrl_only ? Action::kCtrlRight : Action::kRight)); return;
    case 'D': Emit(Key::Act(ctrl_only ? Action::kCtrlLeft : Action::kLeft)); return;
    case 'H': Emit(Key::Act(Action::kHome)); return;
    case 'F': Emit(Key::Act(Action::kEnd)); return;
    case 'Z': Emit(Key::Act(Action::kShiftTab)); return;
    case 'P': case 'Q': case 'R': case 'S':
      Emit(Key::Act(static_cast<Action>(static_cast<int>(Action::kF1) + (final_byte - 'P'))));
      return;
    case '~':
      // p[0] always exists; ESC [ ~ gives -1, which has no key.
      if (auto a = TildeKey(p[0])) Emit(Key::Act(*a));
      return;
    default:
      return;
  }
}

void KeyDecoder::Ss3(unsigned char b) {
  // Reset comes first because SS3 takes exactly one byte after ESC O, whatever it is.
  Reset();
  switch (b) {
    case 'A': Emit(Key::Act(Action::kUp)); return;
    case 'B': Emit(Key::Act(Action::kDown)); return;
    case 'C': Emit(Key::Act(Action::kRight)); return;
    case 'D': Emit(Key::Act(Action::kLeft)); return;
    case 'H': Emit(Key::Act(Action::kHome)); return;
    case 'F': Emit(Key::Act(Action::kEnd)); return;
    case 'c': Emit(Key::Act(Action::kCtrlRight)); return;
    case 'd': Emit(Key::Act(Action::kCtrlLeft)); return;
    case 'M': Emit(Key::Char(13)); return;  // keypad Enter
    case 'P': case 'Q': case 'R': case 'S':
      Emit(Key::Act(static_cast<Action>(static_cast<int>(Action::kF1) + (b - 'P'))));
      return;
    default:
      // Unknown SS3 keys are dropped; a control byte starts anew.
      if (b < 0x20 || b >= 0x7F) Ground(b);
      return;
  }
}

void KeyDecoder::Flush() {
  switch (state_) {
    case State::kGround:
      return;
    case State::kUtf8:
      for (size_t i = 0; i < seq_.size(); ++i) Emit(Key::Char(kReplacement));
      Reset();
      return;
    case State::kEsc:
      Emit(Key::Char(kEscape));
      Reset();
      return;
    case State::kCsi:
    case State::kSs3:
    case State::kLinuxF: {
      // Typed by hand and left unfinished: Escape, then the text.
      const char lead = state_ == State::kSs3 ? 'O' : '[';
      // seq_ is copied before Reset clears it: ESC [ 1 ; flushed gives Escape, '[', '1', ';', and
      // ESC [ [ gives Escape, '[', '['.
      std::string rest = seq_;
      const bool linux_f = state_ == State::kLinuxF;
      Reset();
      Emit(Key::Char(kEscape));
      Emit(Key::Char(static_cast<char32_t>(lead)));
      if (linux_f) Emit(Key::Char('['));
      for (char c : rest) Emit(Key::Char(static_cast<unsigned char>(c)));
      return;
    }
  }
}

}  // namespace kestrom::quillet
