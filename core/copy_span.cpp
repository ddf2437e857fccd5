/*
 * Repeats bounded reads and writes until n bytes have moved; n of 0 touches neither file.
 */
#include "core/copy_span.h"

CopyOutcome copy_span(Reader& input, Writer& output, uint32_t n, uint8_t* work_buffer) {
  uint32_t copied = 0;
  while (copied < n) {
    // For n = 1000, full reads give blocks of 512 and 488; a short read just adds a round.
    size_t block = n - copied;
    if (block > COPY_CHUNK) {
      block = COPY_CHUNK;
    }
    const size_t got = input.read(work_buffer, block);
    if (got == 0) {
      return CopyOutcome::READER_FAILED;
    }
    const size_t put = output.write(work_buffer, got);
    copied += static_cast<uint32_t>(put);
    if (put != got) {
      return CopyOutcome::WRITER_FAILED;
    }
  }
  return CopyOutcome::OK;
}
