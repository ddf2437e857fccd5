// What a signal leaves to remove, and interrupts held and released.
#include "hosts/memory/memory_host.h"
#include "hosts/memory/node.h"

void MemoryHost::interrupt() {
  // What the POSIX host's signal handler does, then nothing more.
  interrupted_ = true;
  if (leftover_) {
    remove_if(leftover_key_, leftover_.get());
    leftover_.reset();
  }
}

void MemoryHost::remove_if(std::string_view key, const Node* node) {
  const Entry* entry = locate(key);
  if (entry != nullptr && entry->second.get() == node) {
    erase(entry);
  }
}

void MemoryHost::keep_if_interrupted() {
  leftover_.reset();
}

void MemoryHost::hold_interrupts() {
  ++holds_;
}

void MemoryHost::release_interrupts() {
  --holds_;
  if (holds_ == 0 && pending_) {
    pending_ = false;
    interrupt();
  }
}
