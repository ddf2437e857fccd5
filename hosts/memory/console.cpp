// Standard output, kept for the test to read.
#include "hosts/memory/memory_host.h"
#include "hosts/memory/node.h"

void MemoryHost::write_standard_output(const char* bytes, size_t size) {
  if (!interrupted_) {
    output_.append(bytes, size);
  }
}
