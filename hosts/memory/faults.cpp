// The memory host's operations counted, and the one chosen to misbehave.
#include "hosts/memory/memory_host.h"
#include "hosts/memory/node.h"

void MemoryHost::set_fault(uint64_t operation, Fault fault) {
  fault_at_ = operation;
  fault_ = fault;
}

void MemoryHost::start_run() {
  operations_ = 0;
  faulted_ = false;
  interrupted_ = false;
  holds_ = 0;
  pending_ = false;
  leftover_.reset();
  output_.clear();
}

bool MemoryHost::next_operation_fails(const char* name, const char* path) {
  ++operations_;
  if (interrupted_) {
    return true;
  }
  if (hook_) {
    hook_(operations_, name, path);
  }
  faulted_ = operations_ == fault_at_;
  if (faulted_ && fault_ == Fault::INTERRUPT) {
    if (holds_ > 0) {
      // It waits, and the operation goes on.
      pending_ = true;
      return false;
    }
    interrupt();
    return true;
  }
  return faulted_ && fault_ == Fault::FAIL;
}

uint32_t MemoryHost::moved(uint32_t size) {
  const bool short_now = always_short_ || (faulted_ && fault_ == Fault::SHORT);
  return short_now && size > 1 ? size / 2 : size;
}

bool MemoryHost::begin(const char* operation, HostFolder folder, const char* name) {
  const bool held = path_in(folder, name);
  if (next_operation_fails(operation, path_.c_str())) {
    return false;
  }
  // A hook may have moved the folder: its path is made again.
  return hook_ ? path_in(folder, name) : held;
}
