// The rows of an encoded FetchResponse, decoded straight into the scalar
// values the cursor converts: no message per row, cell and value, and no
// copy of any text (the values point into the encoded bytes).
//
// Only the plain form is taken: every cell a scalar value (or none). The
// bytes are read as the generated parser reads them (fields it does not
// know, and known fields given with another wire type, are skipped; of a
// single field given twice the last counts, a message field given twice
// is merged). Anything else is declined, for the generated parser to
// decide on: a cell of the old encoding or with an array, an ARRAY value,
// an unknown group, and every malformed input (a truncated field, an
// overlong tag, length or varint, a field number of 0, a wire type that
// does not exist).
//
// Pure functions; any thread.
#ifndef KESTROM_AVATICA_FETCH_FRAME_H_
#define KESTROM_AVATICA_FETCH_FRAME_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "avatica/value.h"

namespace kestrom::avatica {

// What the cursor reads of a FetchResponse.
struct FetchedFrame {
  bool missing_statement = false;
  bool missing_results = false;
  bool has_frame = false;
  uint64_t offset = 0;
  bool done = false;
  // The cells of every row, row after row; row i is cells[row_ends[i-1]]
  // (0 for the first) up to cells[row_ends[i]].
  std::vector<ScalarView> cells;
  std::vector<uint32_t> row_ends;

  size_t rows() const { return row_ends.size(); }
  // Empties it, keeping the memory.
  void Clear();
};

// Decodes the FetchResponse in `bytes` into `out` (cleared first). False
// when the reply is not of the plain form or not well formed: `out` is
// then of no use. The views in `out` point into `bytes`.
[[nodiscard]] bool DecodeFetchedFrame(std::string_view bytes, FetchedFrame& out);

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_FETCH_FRAME_H_
