// The block copy that moves image data between files.
#ifndef ICONTOOLS_CORE_COPY_SPAN_H_
#define ICONTOOLS_CORE_COPY_SPAN_H_

#include <stddef.h>
#include <stdint.h>

#include "core/file.h"

// The largest block read or written at once, and the size of work_buffer.
constexpr size_t COPY_CHUNK = 512;

enum class CopyOutcome { OK, READER_FAILED, WRITER_FAILED };

// Copies n bytes from input's position to output's position through
// work_buffer (COPY_CHUNK bytes). Returns READER_FAILED when a read yields
// nothing before n bytes have been copied (after writing every byte it did
// read), WRITER_FAILED when a write does not take all the bytes read, else OK.
CopyOutcome copy_span(Reader& input, Writer& output, uint32_t n, uint8_t* work_buffer);

#endif  // ICONTOOLS_CORE_COPY_SPAN_H_
