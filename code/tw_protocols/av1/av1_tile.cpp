// Tile decoding. Until the block syntax is built a tile is left as it is: the planes keep
// their mid-grey fill and no symbol is read.
#include "tw_protocols/av1/av1_decode.h"

i32 AV1_DecodeTile(Av1DecodeCtx *ctx) {
  (void)ctx;
  return 1;
}
