// The stub's build has no isa-l: every member is inflated by the serial GzipInflater.

#include "container/parallel_inflate.h"

namespace tlm {

PieceInflateResult InflateMemberInPieces(const uint8_t*, size_t, unsigned,
                                         const std::function<bool(const uint8_t*, size_t)>&, bool) {
  return {};
}

}  // namespace tlm
