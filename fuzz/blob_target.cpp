// The compressed blob container (TWMP) as the caches read it back from disk.
#include "fuzz_driver.h"

#include "tw_base/blob.h"
#include "tw_base/checksum.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  // The payload's CRC-32C is stamped on a copy first: a mutated payload would almost never
  // carry a matching one, and the decoders behind the check would go unexplored.
  u8 *copy = (u8 *)malloc(bytes.size ? bytes.size : 1);
  if (bytes.size) memcpy(copy, bytes.str, bytes.size);
  Str8 input = Str8Make(copy, bytes.size);
  CompressedBlobHeader header;
  if (CompressedBlob_ReadHeader(input, &header) && header.payload_size <= input.size - COMPRESSED_BLOB_HEADER_SIZE) {
    u32 crc = HashCrc32C(copy + COMPRESSED_BLOB_HEADER_SIZE, header.payload_size);
    memcpy(copy + 24, &crc, 4);
  }
  Str8 decoded = CompressedBlob_Decode(arena, input);
  if (decoded.size) {
    Assert(decoded.size == header.decoded_size);
    volatile u8 last = decoded.str[decoded.size - 1];
    (void)last;
  }
  free(copy);
}
