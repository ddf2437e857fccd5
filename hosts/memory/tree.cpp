// The memory host's file system: its nodes and the keys they are stored
// under, the arena they live in, the room on the disk and the journal of
// what changes on it.
#include "hosts/memory/memory_host.h"
#include "hosts/memory/node.h"
#include "hosts/memory/plain_compare.h"

namespace {

// The buffers hosts left for the next ones.
std::vector<std::unique_ptr<std::byte[]>>& spare_buffers() {
  // Made during the first host's construction, the list outlives even a host that is itself
  // static, whose destructor still adds to it.
  static std::vector<std::unique_ptr<std::byte[]>> spare;
  return spare;
}

}  // namespace

size_t MemoryHost::KeyHash::operator()(std::string_view key) const {
  size_t hash = 14695981039346656037u;
  for (const char c : key) {
    // FNV-1a: the byte goes in before the multiplication, which wraps. Without the cast, a char
    // above 127 could be negative and change the high bits too.
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  return hash;
}

bool MemoryHost::KeyEqual::operator()(std::string_view a, std::string_view b) const {
  // The sizes go first, since same_text reads the same number of bytes from both.
  return a.size() == b.size() && same_text(a.data(), b.data(), a.size());
}

MemoryHost::ArenaBuffer::ArenaBuffer() {
  if (spare_buffers().empty()) {
    // Plain new leaves the bytes unset, and a reused buffer keeps its last host's bytes, so
    // nothing may count on zeros here.
    bytes_.reset(new std::byte[SIZE]);
  } else {
    bytes_ = std::move(spare_buffers().back());
    spare_buffers().pop_back();
  }
}

MemoryHost::ArenaBuffer::~ArenaBuffer() {
  // Kept for the next host, not freed: there are as many buffers as the most hosts that lived at
  // once.
  spare_buffers().push_back(std::move(bytes_));
}

MemoryHost::MemoryHost()
    : arena_(buffer_.data(), ArenaBuffer::SIZE),
      nodes_(64, KeyHash(), KeyEqual(), &arena_),
      open_(&arena_),
      folders_(&arena_),
      output_(&arena_),
      lookup_(&arena_),
      path_(&arena_),
      leftover_key_(&arena_) {
  // The root is stored under the empty key, which parent_of returns for a top-level name, so the
  // checks of a parent need no special case.
  nodes_.emplace(Key(&arena_), new_directory(""));
}

// Defined here, where node.h has completed OpenEntry: destroying open_ needs the whole type.
MemoryHost::~MemoryHost() = default;

MemoryHost::NodePointer MemoryHost::new_node(int type) {
  // The node, its reference count and its text all take their memory from the arena.
  NodePointer node = std::allocate_shared<Node>(std::pmr::polymorphic_allocator<Node>(&arena_),
                                                type, &arena_, user_);
  node->number = ++numbers_;
  return node;
}

// Copies all it is given into the change, so the views need to last only for the call. A change
// without a node has file 0.
void MemoryHost::note(DiskChange::Kind kind, std::string_view path, const Node* node,
                      uint64_t offset, std::string_view path2, std::string_view data) {
  if (!journal_) {
    return;
  }
  DiskChange change;
  change.kind = kind;
  change.path.assign(path.data(), path.size());
  change.path2.assign(path2.data(), path2.size());
  change.file = node == nullptr ? 0 : node->number;
  change.offset = offset;
  change.data.assign(data.data(), data.size());
  journal_(change);
}

MemoryHost::NodePointer MemoryHost::new_directory(std::string_view key) {
  NodePointer node = new_node(Node::DIRECTORY);
  // path_in builds paths from this copy of the key, so it must stay equal to the key the folder is
  // stored under.
  node->data.assign(key.data(), key.size());
  return node;
}

void MemoryHost::make_folders(std::string_view path) {
  const Node* whole = find(path);
  if (whole != nullptr && whole->type == Node::DIRECTORY) {
    return;
  }
  Key key(&arena_);
  // "a/b/c" makes "a", "a/b" and "a/b/c" in turn, each parent before its child. A name already
  // there is left as it is, and nothing is noted in the journal.
  for (const std::string& part : memory::components_of(path)) {
    if (!key.empty()) {
      key += '/';
    }
    key += part;
    if (nodes_.find(key) == nodes_.end()) {
      nodes_.emplace(key, new_directory(key));
    }
  }
}

bool MemoryHost::folder_takes_names(std::string_view key) const {
  const Node* parent = find(memory::parent_of(key));
  return parent != nullptr && parent->type == Node::DIRECTORY && parent->writable;
}

// An append-only folder takes new names but gives none up, which is where this differs from
// folder_takes_names.
bool MemoryHost::folder_gives_names(std::string_view key) const {
  const Node* parent = find(memory::parent_of(key));
  return parent != nullptr && parent->writable && !parent->append_only;
}

void MemoryHost::erase(const Entry* entry) {
  // A reference of its own, as the node is still read after its entry is gone.
  const NodePointer node = entry->second;
  // Noted before the erase, while entry->first still exists.
  note(DiskChange::Kind::UNNAME, entry->first, node.get());
  // By an iterator: the key to erase by would be the erased entry's own.
  nodes_.erase(nodes_.find(entry->first));
  // Runs after the erase, so only other names count: of a file's two names, the first erased gives
  // nothing back and the second gives its room.
  if (room_ != UINT64_MAX && node->type == Node::FILE && !node->shares_blocks &&
      std::none_of(nodes_.begin(), nodes_.end(), [&](const auto& e) { return e.second == node; })) {
    // The data alone, not length(): the zeros of a sparse end are not counted.
    give_room(node->data.size());
  }
}

// Compares nodes, not names, so a file whose name was erased still counts as open. Closed slots
// hold null and match no node.
bool MemoryHost::held_open(const Node* node) const {
  return std::any_of(open_.begin(), open_.end(),
                     [&](const OpenEntry& e) { return e.node.get() == node; });
}

bool MemoryHost::take_room(uint64_t bytes) {
  if (room_ == UINT64_MAX) {
    return true;
  }
  // Checked before subtracting, which would wrap. A refusal takes nothing, and a request for
  // exactly what is left succeeds.
  if (bytes > room_) {
    return false;
  }
  room_ -= bytes;
  return true;
}

void MemoryHost::give_room(uint64_t bytes) {
  // UINT64_MAX stands for unlimited room; adding to it would wrap to a small number.
  if (room_ != UINT64_MAX) {
    room_ += bytes;
  }
}

bool MemoryHost::parent_is_directory(std::string_view key) const {
  const Node* parent = find(memory::parent_of(key));
  return parent != nullptr && parent->type == Node::DIRECTORY;
}

HostFile MemoryHost::open_node(const NodePointer& node, bool writable) {
  // The lowest free number, as POSIX hands out descriptors.
  for (size_t i = 0; i < open_.size(); ++i) {
    if (!open_[i].node) {
      // With 0, 1 and 2 given out and 1 closed, the next file gets 1, with written starting again
      // at false.
      open_[i] = OpenEntry{node, writable, false};
      return static_cast<HostFile>(i);
    }
  }
  open_.push_back(OpenEntry{node, writable, false});
  return static_cast<HostFile>(open_.size() - 1);
}

// Null for a negative number, one past the end or a closed file. Once the file is closed,
// open_node may give its slot to another.
MemoryHost::OpenEntry* MemoryHost::entry_of(HostFile file) {
  if (file < 0 || static_cast<size_t>(file) >= open_.size() || !open_[file].node) {
    return nullptr;
  }
  return &open_[file];
}

HostFolder MemoryHost::hold_folder(const NodePointer& node) {
  for (size_t i = 0; i < folders_.size(); ++i) {
    if (!folders_[i]) {
      // The pointer kept here holds the node alive even after its name is erased.
      folders_[i] = node;
      return static_cast<HostFolder>(i);
    }
  }
  folders_.push_back(node);
  return static_cast<HostFolder>(folders_.size() - 1);
}

void MemoryHost::stamp_of(const Node& node, FileStamp* stamp) {
  stamp->length = node.length();
  // The version serves for both times, so a stamp changes with the contents and not with a clock.
  stamp->modified = node.version;
  stamp->changed = node.version;
  // The node's address is the same under all its names and differs between nodes that live at the
  // same time.
  stamp->identity[0] = reinterpret_cast<uintptr_t>(&node);
  stamp->identity[1] = 0;
}
