// Decoding of terminal input bytes into keys.
//
// KeyDecoder turns the bytes a VT100/xterm-style terminal sends into Keys:
// UTF-8 text becomes characters (each invalid byte U+FFFD), control bytes
// their characters (Enter is 13, Backspace 127 or 8), and the usual escape
// sequences become Actions:
//
//   arrows     CSI A/B/C/D, SS3 A/B/C/D; with the Ctrl modifier alone
//              (CSI 1;5 C/D, SS3 c/d) Ctrl+Right/Left
//   Home/End   CSI H/F, SS3 H/F, CSI 1~/7~ and 4~/8~
//   Insert, Delete, Page Up, Page Down   CSI 2~, 3~, 5~, 6~
//   F1..F12    SS3 P..S, CSI 11~..15~, 17~..21~, 23~, 24~, CSI [A..[E
//   Shift+Tab  CSI Z
//   Alt keys   ESC b, d, f, y, and ESC followed by DEL or Backspace
//
// An ESC followed by anything else is the Escape key followed by that
// input. Sequences that are not known are consumed whole and dropped. A
// sequence cut short by a pause in the input is finished by Flush():
// an ESC alone becomes the Escape key, an unfinished sequence becomes
// Escape followed by its bytes as typed.
//
// Pure and bounded: any byte string is accepted, memory stays small. Not
// thread-safe.
#ifndef KESTROM_QUILLET_KEY_DECODER_H_
#define KESTROM_QUILLET_KEY_DECODER_H_

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "quillet/key.h"

namespace kestrom::quillet {

class KeyDecoder {
 public:
  void Feed(std::string_view bytes);
  void Feed(unsigned char byte);
  // Ends a sequence that the input left unfinished.
  void Flush();

  // True while the bytes fed so far end inside a sequence.
  bool Pending() const { return state_ != State::kGround; }
  bool HasKey() const { return !keys_.empty(); }
  // The oldest decoded key, if any.
  std::optional<Key> Next();

 private:
  enum class State { kGround, kEsc, kCsi, kSs3, kLinuxF, kUtf8 };
  static constexpr size_t kMaxSequence = 32;

  void Ground(unsigned char b);
  void Csi(unsigned char b);
  void DispatchCsi(unsigned char final_byte);
  void Ss3(unsigned char b);
  void Emit(Key k) { keys_.push_back(k); }
  // Leaves a sequence: the state goes back to ground.
  void Reset();

  State state_ = State::kGround;
  std::string seq_;  // bytes of the sequence after ESC (or of a UTF-8 character)
  size_t utf8_need_ = 0;
  bool overflow_ = false;
  std::deque<Key> keys_;
};

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_KEY_DECODER_H_
