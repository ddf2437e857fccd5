// What the files of the memory host share, and no test sees: its nodes, the
// files it holds open, and the paths of its keys taken apart.
#ifndef ICONTOOLS_HOSTS_MEMORY_NODE_H_
#define ICONTOOLS_HOSTS_MEMORY_NODE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/memory/memory_host.h"

struct MemoryHost::Node {
  enum Type { FILE, DIRECTORY, LINK, SPECIAL };

  Node(int kind, std::pmr::memory_resource* arena, const User& owner)
      : type(static_cast<Type>(kind)), data(arena), uid(owner.uid), gid(owner.gid) {}

  // The file's length: its data, or more where it is sparse.
  uint64_t length() const { return data.size() > sparse_length ? data.size() : sparse_length; }

  Type type;
  std::pmr::string data;       // a file's contents, a link's target, a folder's own key
  uint64_t sparse_length = 0;  // zeros follow data up to this length
  uint64_t version = 0;        // counts the changes of its contents
  // The first bytes that are on the disk, where a copy-on-write one takes
  // new room to write over them (the rest is in the cache, written over
  // for free): all of a file the test made, none of one the run made until
  // it is synced.
  uint64_t on_disk = UINT64_MAX;
  bool shares_blocks = false;  // its blocks are another file's too: freeing it frees none
  bool readable = true;
  bool writable = true;      // a folder: names may be made, renamed and removed in it
  bool append_only = false;  // a folder: names may be made in it, but not renamed or removed
  uint64_t number = 0;       // what a journal knows it by
  uint32_t uid;
  uint32_t gid;
};

struct MemoryHost::OpenEntry {
  NodePointer node;  // null once closed
  bool writable = false;
  bool written = false;  // since it was opened
};

namespace memory {

// Returns the components of a '/'-separated path, empty ones left out.
std::vector<std::string> components_of(std::string_view path);

// Returns the key of the folder key is in ("" for the root's own).
inline std::string_view parent_of(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

// Returns the last component of key.
inline std::string_view last_of(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

}  // namespace memory

#endif  // ICONTOOLS_HOSTS_MEMORY_NODE_H_
