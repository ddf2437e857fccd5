/*
 * Implements the host in memory, as one flat map from full path to node, with the root under the
 * empty key. Paths given to host operations go through resolve, which turns them into keys without
 * "." or ".." and follows links; the setup methods store their paths as given. Open files are
 * numbered slots in a table that share ownership of their nodes. Most operations first call
 * next_operation_fails, which counts them and injects the configured fault, so a test can break a
 * run at a chosen step.
 */
#include "common/hosts/memory/memory_host.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "common/hosts/memory/plain_compare.h"

namespace {

// The most links followed while resolving one path, as on POSIX systems.
constexpr int MAX_LINKS = 40;

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and an absolute path gives the same
// parts as a relative one.
std::vector<std::string> components_of(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/') {
      if (!part.empty()) {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) {
    parts.push_back(part);
  }
  return parts;
}

// "a/b/c" gives "a/b"; a key without a slash gives the empty key, which is the root.
std::string_view parent_of(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

// The buffers hosts left for the next ones.
std::vector<std::unique_ptr<std::byte[]>>& spare_buffers() {
  // One list serves all hosts of the process and has no lock.
  static std::vector<std::unique_ptr<std::byte[]>> spare;
  return spare;
}

}  // namespace

// A node does not know its own path, which is only the map's key. That lets replace move it to
// another key and lets an open file keep it after removal.
struct MemoryHost::Node {
  enum Type { FILE, DIRECTORY, LINK, SPECIAL };

  explicit Node(int kind, std::pmr::memory_resource* arena)
      : type(static_cast<Type>(kind)), data(arena) {}

  // The file's length: its data, or more where it is sparse.
  uint64_t length() const { return data.size() > sparse_length ? data.size() : sparse_length; }

  Type type;
  std::pmr::string data;       // a file's contents, or a link's target
  uint64_t sparse_length = 0;  // zeros follow data up to this length
  bool readable = true;
  bool writable = true;
};

// A HostFile is the index of its entry in open_, so entries are emptied on close rather than
// erased, which would renumber the others.
struct MemoryHost::OpenEntry {
  NodePointer node;  // null once closed
  bool writable = false;
};

size_t MemoryHost::KeyHash::operator()(std::string_view key) const {
  size_t hash = 14695981039346656037u;
  // The cast keeps a byte above 127 from being sign-extended and changing the high bits of the
  // hash.
  for (const char c : key) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  return hash;
}

bool MemoryHost::KeyEqual::operator()(std::string_view a, std::string_view b) const {
  // Sizes are compared first because same_text gets a single size for both texts.
  return a.size() == b.size() && same_text(a.data(), b.data(), a.size());
}

// Takes over a buffer left by an earlier host if there is one. Its old bytes are not cleared.
MemoryHost::ArenaBuffer::ArenaBuffer() {
  if (spare_buffers().empty()) {
    bytes_.reset(new std::byte[SIZE]);
  } else {
    bytes_ = std::move(spare_buffers().back());
    spare_buffers().pop_back();
  }
}

MemoryHost::ArenaBuffer::~ArenaBuffer() {
  spare_buffers().push_back(std::move(bytes_));
}

// buffer_ has to be built before arena_, and arena_ before the containers, because each takes its
// memory from the one before. Destruction in the reverse order then releases the nodes while their
// memory still exists.
MemoryHost::MemoryHost()
    : arena_(buffer_.data(), ArenaBuffer::SIZE),
      nodes_(64, KeyHash(), KeyEqual(), &arena_),
      open_(&arena_),
      output_(&arena_),
      lookup_(&arena_) {
  nodes_.emplace(Key(&arena_), new_node(Node::DIRECTORY));
}

MemoryHost::~MemoryHost() = default;

MemoryHost::NodePointer MemoryHost::new_node(int type) {
  // The node and its reference count are allocated from the arena, and so are its contents, since
  // the arena is also passed to the constructor.
  return std::allocate_shared<Node>(std::pmr::polymorphic_allocator<Node>(&arena_), type, &arena_);
}

// For "a/b/c" this adds "a", "a/b" and "a/b/c" in turn. A name that already exists is kept,
// whatever its type.
void MemoryHost::make_directory_tree(const std::string& path) {
  Key key(&arena_);
  for (const std::string& part : components_of(path)) {
    if (!key.empty()) {
      key += '/';
    }
    key += part;
    if (nodes_.find(key) == nodes_.end()) {
      nodes_.emplace(key, new_node(Node::DIRECTORY));
    }
  }
}

// The path becomes the key unchanged, so it must already have the form resolve produces: no
// leading or doubled slash, no "." or "..", and no link in a folder part. Otherwise later lookups
// miss the file. Writing over an existing path installs a new node with default modes, while files
// already open keep the old one.
void MemoryHost::write_file(const std::string& path, std::string_view contents) {
  make_directory_tree(std::string(parent_of(path)));
  NodePointer node = new_node(Node::FILE);
  node->data.assign(contents.data(), contents.size());
  nodes_.insert_or_assign(Key(path.data(), path.size(), &arena_), node);
}

void MemoryHost::write_sparse_file(const std::string& path, std::string_view head,
                                   uint64_t length) {
  write_file(path, head);
  // The lookup uses the key write_file has just stored, so it finds the node. A length shorter
  // than head has no effect, as the larger of the two counts.
  find(path)->sparse_length = length;
}

// The target is kept as plain text and not checked, so a link may dangle or form a loop.
void MemoryHost::make_link(const std::string& path, const std::string& target) {
  make_directory_tree(std::string(parent_of(path)));
  NodePointer node = new_node(Node::LINK);
  node->data.assign(target.data(), target.size());
  nodes_.insert_or_assign(Key(path.data(), path.size(), &arena_), node);
}

void MemoryHost::make_special(const std::string& path) {
  make_directory_tree(std::string(parent_of(path)));
  nodes_.insert_or_assign(Key(path.data(), path.size(), &arena_), new_node(Node::SPECIAL));
}

void MemoryHost::set_mode(const std::string& path, bool readable, bool writable) {
  // Looks up the key as given: on a link this changes the link's own node, and a missing path is
  // ignored.
  Node* node = find(path);
  if (node != nullptr) {
    node->readable = readable;
    node->writable = writable;
  }
}

// Gives a sorted snapshot in which the type shows: a folder "a" appears as "a/", and a link to "t"
// has the value "-> t". The root is left out, and a sparse file shows only its stored data.
std::map<std::string, std::string> MemoryHost::files() const {
  std::map<std::string, std::string> found;
  for (const auto& [key, node] : nodes_) {
    if (key.empty()) {
      continue;
    }
    const std::string path(key.data(), key.size());
    const std::string data(node->data.data(), node->data.size());
    switch (node->type) {
      case Node::FILE:
        found[path] = data;
        break;
      case Node::DIRECTORY:
        found[path + "/"] = "";
        break;
      case Node::LINK:
        found[path] = "-> " + data;
        break;
      case Node::SPECIAL:
        found[path] = "special";
        break;
    }
  }
  return found;
}

// The views point into the nodes, and the loop is walking the map, so visit must not add, remove
// or change files.
void MemoryHost::for_each_file(
    const std::function<void(std::string_view path, std::string_view contents)>& visit) const {
  for (const auto& [key, node] : nodes_) {
    if (node->type == Node::FILE) {
      visit(key, node->data);
    }
  }
}

bool MemoryHost::is_directory(const std::string& path) const {
  const Node* node = node_at(path, true);
  return node != nullptr && node->type == Node::DIRECTORY;
}

// Follows links. The view refers to the node's own data and lasts only until that file is changed
// or released.
bool MemoryHost::file_at(const std::string& path, std::string_view* contents) const {
  const Node* node = node_at(path, true);
  if (node == nullptr || node->type != Node::FILE) {
    return false;
  }
  *contents = node->data;
  return true;
}

// A missing file and an empty one both return an empty string; found tells them apart and may be
// null.
std::string MemoryHost::read_file(const std::string& path, bool* found) const {
  std::string_view contents;
  const bool is_file = file_at(path, &contents);
  if (found != nullptr) {
    *found = is_file;
  }
  return std::string(contents);
}

bool MemoryHost::writable(const std::string& path) const {
  const Node* node = node_at(path, true);
  return node != nullptr && node->writable;
}

size_t MemoryHost::open_files() const {
  // Closed entries stay in the table with a null node, so the table's size would count too many.
  return static_cast<size_t>(
      std::count_if(open_.begin(), open_.end(), [](const OpenEntry& e) { return e.node; }));
}

// Operations are numbered from 1, because the count goes up before it is compared. The setting
// survives start_run, so it applies again in the next run.
void MemoryHost::set_fault(uint64_t operation, Fault fault) {
  fault_at_ = operation;
  fault_ = fault;
}

// Resets only the count, the fault flag and the output; the tree, the open files and the temporary
// name counter carry over.
void MemoryHost::start_run() {
  operations_ = 0;
  faulted_ = false;
  output_.clear();
}

// Must be called exactly once per operation, before it has any effect, or the numbering shifts. A
// SHORT fault returns false here and only leaves faulted_ set for moved to act on.
bool MemoryHost::next_operation_fails(const char* name, const char* path) {
  ++operations_;
  if (hook_) {
    // Runs before the fault is looked up, so a fault the hook sets can still hit this operation.
    hook_(operations_, name, path);
  }
  faulted_ = operations_ == fault_at_;
  return faulted_ && fault_ == Fault::FAIL;
}

uint32_t MemoryHost::moved(uint32_t size) {
  const bool short_now = always_short_ || (faulted_ && fault_ == Fault::SHORT);
  // A short transfer moves half, 7 becoming 3, but a size of 1 stays 1 so that a caller's retry
  // loop still makes progress.
  return short_now && size > 1 ? size / 2 : size;
}

// Builds the key part by part: "/a/./b/../c" gives "a/c", provided "a" and "a/b" are directories.
// Parts before the last must exist as directories, while the last may be missing, which is what
// creating a file needs. follow_last decides whether a link in the last place is followed or named
// itself.
bool MemoryHost::resolve(std::string_view path, bool follow_last, Key* key) const {
  // Walked in place, for speed: most paths hold no link.
  key->clear();
  size_t at = 0;
  while (at < path.size()) {
    if (path[at] == '/') {
      ++at;
      continue;
    }
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view part = path.substr(at, end - at);
    // Trailing slashes are skipped, so in "a/b/" the last part is "b".
    const bool last = path.find_first_not_of('/', end) == std::string_view::npos;
    at = end;
    if (part == ".") {
      continue;
    }
    if (part == "..") {
      const size_t slash = key->rfind('/');
      // Drops the last part of the key; at the root, ".." stays at the root.
      key->resize(slash == Key::npos ? 0 : slash);
      continue;
    }
    if (!key->empty()) {
      *key += '/';
    }
    key->append(part);
    const Node* node = find(*key);
    if (node != nullptr && node->type == Node::LINK && (!last || follow_last)) {
      // Starts again from the whole path, as the slower walk rebuilds the key from nothing.
      return resolve_through_links(path, follow_last, key);
    }
    if (!last && (node == nullptr || node->type != Node::DIRECTORY)) {
      return false;
    }
  }
  return true;
}

// Works on a queue of parts still to visit and a list of parts settled. A link's target goes to
// the front of the queue, so with "l" pointing to "d/e", the path "l/x" continues as "d", "e",
// "x".
bool MemoryHost::resolve_through_links(std::string_view path, bool follow_last, Key* key) const {
  std::deque<std::string> pending;
  for (const std::string& part : components_of(path)) {
    pending.push_back(part);
  }
  std::vector<std::string> done;
  int links = 0;
  while (!pending.empty()) {
    const std::string part = pending.front();
    pending.pop_front();
    if (part == ".") {
      continue;
    }
    if (part == "..") {
      if (!done.empty()) {
        done.pop_back();
      }
      continue;
    }
    std::string here;
    for (const std::string& d : done) {
      here += d + "/";
    }
    here += part;
    const Node* node = find(here);
    const bool last = pending.empty();
    if (node != nullptr && node->type == Node::LINK && (!last || follow_last)) {
      // Stops links that lead back to themselves, which would otherwise refill the queue forever.
      if (++links > MAX_LINKS) {
        return false;
      }
      // An absolute target starts from the root; a relative one continues from the folder holding
      // the link, which is what done contains.
      if (!node->data.empty() && node->data[0] == '/') {
        done.clear();
      }
      const std::vector<std::string> target = components_of(node->data);
      pending.insert(pending.begin(), target.begin(), target.end());
      continue;
    }
    if (!last && (node == nullptr || node->type != Node::DIRECTORY)) {
      return false;
    }
    done.push_back(part);
  }
  key->clear();
  for (const std::string& d : done) {
    if (!key->empty()) {
      *key += '/';
    }
    key->append(d);
  }
  return true;
}

// Null means either that the path cannot be resolved or that nothing has that name.
MemoryHost::Node* MemoryHost::node_at(std::string_view path, bool follow_last) const {
  Key key(&arena_);
  return resolve(path, follow_last, &key) ? find(key) : nullptr;
}

MemoryHost::Node* MemoryHost::find(std::string_view key) const {
  // The map is searched with a Key, so the view is copied into one reused string rather than a new
  // one per lookup.
  lookup_.assign(key.data(), key.size());
  const auto found = nodes_.find(lookup_);
  return found == nodes_.end() ? nullptr : found->second.get();
}

// The root counts as its own parent here, because parent_of gives the empty key for it; callers
// that must refuse the root test for it separately.
bool MemoryHost::parent_is_directory(std::string_view key) const {
  const Node* parent = find(parent_of(key));
  return parent != nullptr && parent->type == Node::DIRECTORY;
}

// The entry shares ownership of the node, so the contents outlive a remove or replace while the
// file is open.
HostFile MemoryHost::open_node(const NodePointer& node, bool writable) {
  // The lowest free number, as POSIX hands out descriptors.
  for (size_t i = 0; i < open_.size(); ++i) {
    if (!open_[i].node) {
      open_[i] = OpenEntry{node, writable};
      return static_cast<HostFile>(i);
    }
  }
  open_.push_back(OpenEntry{node, writable});
  return static_cast<HostFile>(open_.size() - 1);
}

// Rejects NO_FILE, numbers beyond the table and closed files. The pointer is good only until the
// next open, which may move the table.
MemoryHost::OpenEntry* MemoryHost::entry_of(HostFile file) {
  if (file < 0 || static_cast<size_t>(file) >= open_.size() || !open_[file].node) {
    return nullptr;
  }
  return &open_[file];
}

// Not counted as an operation, so faults do not reach it.
void MemoryHost::write_standard_output(const char* bytes, size_t size) {
  output_.append(bytes, size);
}

HostFile MemoryHost::open_input(const char* path, uint64_t* length) {
  if (next_operation_fails("open_input", path)) {
    return NO_FILE;
  }
  Key key(&arena_);
  if (!resolve(path, true, &key)) {
    return NO_FILE;
  }
  // Searches the map directly because open_node needs the shared pointer, not the plain one find
  // returns.
  const auto found = nodes_.find(key);
  if (found == nodes_.end() || found->second->type != Node::FILE || !found->second->readable) {
    return NO_FILE;
  }
  *length = found->second->length();
  return open_node(found->second, false);
}

HostFile MemoryHost::create_new(const char* path, Creation* result) {
  *result = Creation::FAILED;
  if (next_operation_fails("create_new", path)) {
    return NO_FILE;
  }
  Key key(&arena_);
  // The last part is not followed, so even a dangling link at path is reported as taken.
  if (!resolve(path, false, &key) || key.empty() || !parent_is_directory(key)) {
    return NO_FILE;
  }
  if (nodes_.find(key) != nodes_.end()) {
    *result = Creation::TAKEN;
    return NO_FILE;
  }
  NodePointer node = new_node(Node::FILE);
  nodes_.emplace(std::move(key), node);
  *result = Creation::CREATED;
  return open_node(node, true);
}

// Tries numbered names until one is free: "d/" gives "d/.gathr-1", then "d/.gathr-2". The counter
// rises on every try, so the search moves past names already in use.
HostFile MemoryHost::create_temporary(PathBuffer* path) {
  if (next_operation_fails("create_temporary", path->c_str())) {
    return NO_FILE;
  }
  for (;;) {
    const std::string name =
        std::string(path->c_str()) + ".gathr-" + std::to_string(++temporaries_);
    Key key(&arena_);
    if (!resolve(name, false, &key) || !parent_is_directory(key)) {
      return NO_FILE;
    }
    if (nodes_.find(key) != nodes_.end()) {
      continue;
    }
    // Done before the node is added, so a name that does not fit leaves no file behind.
    if (!path->assign(name.c_str())) {
      return NO_FILE;
    }
    NodePointer node = new_node(Node::FILE);
    nodes_.emplace(std::move(key), node);
    return open_node(node, true);
  }
}

int32_t MemoryHost::read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) {
  if (next_operation_fails("read_at")) {
    return -1;
  }
  const OpenEntry* entry = entry_of(file);
  if (entry == nullptr) {
    return -1;
  }
  const Node& node = *entry->node;
  if (position >= node.length()) {
    return 0;
  }
  // The request is shortened first, then cut at the file's length.
  const size_t count = std::min<uint64_t>(moved(size), node.length() - position);
  // The part beyond the stored data is filled with zeros. With 3 stored bytes and a sparse length
  // of 10, reading 20 at position 1 returns 9: 2 stored bytes and 7 zeros.
  const size_t stored =
      position >= node.data.size() ? 0 : std::min<uint64_t>(count, node.data.size() - position);
  std::memcpy(buffer, node.data.data() + position, stored);
  std::memset(static_cast<char*>(buffer) + stored, 0, count - stored);
  return static_cast<int32_t>(count);
}

int32_t MemoryHost::write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) {
  if (next_operation_fails("write_at")) {
    return -1;
  }
  const OpenEntry* entry = entry_of(file);
  if (entry == nullptr || !entry->writable) {
    return -1;
  }
  std::pmr::string& data = entry->node->data;
  const uint32_t count = moved(size);
  // A write beyond the end fills the gap with zeros: 2 bytes at position 5 of a 3-byte file make
  // it 7 long, with bytes 3 and 4 zero.
  if (data.size() < position + count) {
    data.resize(position + count, '\0');
  }
  data.replace(position, count, static_cast<const char*>(buffer), count);
  return static_cast<int32_t>(count);
}

bool MemoryHost::close(HostFile file) {
  // As with POSIX close, a failed close still releases the file.
  const bool failed = next_operation_fails("close");
  OpenEntry* entry = entry_of(file);
  if (entry == nullptr) {
    return false;
  }
  // As on a file system that writes back late (NFS, a disk found full at
  // last), a failed close of a file being written means its data did not land.
  if (failed && entry->writable) {
    entry->node->data.clear();
  }
  // Frees the number for the next open, and the node too if it has left the tree.
  entry->node.reset();
  return !failed;
}

bool MemoryHost::list_folder(const char* path, void (*visit)(void* context, const char* name),
                             void* context) {
  if (next_operation_fails("list_folder", path)) {
    return false;
  }
  Key key(&arena_);
  const Node* folder = resolve(path, true, &key) ? find(key) : nullptr;
  if (folder == nullptr || folder->type != Node::DIRECTORY) {
    return false;
  }
  // The slash keeps "ab/c" from matching folder "a". For the root the prefix is empty, so names
  // without a slash match.
  const std::string prefix = key.empty() ? std::string() : std::string(key) + "/";
  for (const auto& [name, node] : nodes_) {
    const std::string_view entry = name;
    // Takes direct children only: under "a/", "a/b" is listed but "a/b/c" has a further slash. The
    // test for an empty name keeps the root out of its own listing.
    if (!entry.empty() && entry.substr(0, prefix.size()) == prefix &&
        entry.find('/', prefix.size()) == std::string_view::npos) {
      // The name is a temporary that ends with this call, so visit must copy what it wants to
      // keep, and it must not change the tree during the loop.
      visit(context, std::string(entry.substr(prefix.size())).c_str());
    }
  }
  return true;
}

PathKind MemoryHost::kind_of(const char* path) {
  if (next_operation_fails("kind_of", path)) {
    return PathKind::OTHER;
  }
  // The last link is not followed, so a link is reported as such even if its target is missing.
  const Node* node = node_at(path, false);
  if (node == nullptr) {
    return PathKind::NOTHING;
  }
  switch (node->type) {
    case Node::FILE:
      return node->writable ? PathKind::FILE : PathKind::READ_ONLY_FILE;
    case Node::DIRECTORY:
      return PathKind::DIRECTORY;
    case Node::LINK:
      return PathKind::LINK;
    case Node::SPECIAL:
      return PathKind::OTHER;
  }
  return PathKind::OTHER;
}

bool MemoryHost::read_link(const char* path, PathBuffer* target) {
  if (next_operation_fails("read_link", path)) {
    return false;
  }
  const Node* node = node_at(path, false);
  return node != nullptr && node->type == Node::LINK &&
         target->assign(node->data.data(), node->data.size());
}

bool MemoryHost::remove(const char* path) {
  if (next_operation_fails("remove", path)) {
    return false;
  }
  Key key(&arena_);
  if (!resolve(path, false, &key)) {
    return false;
  }
  const auto found = nodes_.find(key);
  // Directories are refused; a link is removed itself, leaving its target alone.
  if (found == nodes_.end() || found->second->type == Node::DIRECTORY) {
    return false;
  }
  nodes_.erase(found);
  return true;
}

bool MemoryHost::make_directory(const char* path) {
  if (next_operation_fails("make_directory", path)) {
    return false;
  }
  Key key(&arena_);
  // Creates one level only: the parent must exist, and any node already at the key, even a link,
  // makes it fail.
  if (!resolve(path, false, &key) || key.empty() || nodes_.find(key) != nodes_.end() ||
      !parent_is_directory(key)) {
    return false;
  }
  nodes_.emplace(std::move(key), new_node(Node::DIRECTORY));
  return true;
}

bool MemoryHost::is_usable_directory(const char* path) {
  if (next_operation_fails("is_usable_directory", path)) {
    return false;
  }
  const Node* node = node_at(path, true);
  return node != nullptr && node->type == Node::DIRECTORY;
}

bool MemoryHost::replace(const char* from, const char* to) {
  if (next_operation_fails("replace", to)) {
    return false;
  }
  Key from_key(&arena_);
  Key to_key(&arena_);
  if (!resolve(from, false, &from_key) || !resolve(to, false, &to_key) ||
      !parent_is_directory(to_key)) {
    return false;
  }
  const auto source = nodes_.find(from_key);
  const Node* target = find(to_key);
  // Directories cannot be moved this way, because their children hold the full path in their own
  // keys and would stay behind.
  if (source == nodes_.end() || source->second->type == Node::DIRECTORY ||
      (target != nullptr && target->type == Node::DIRECTORY)) {
    return false;
  }
  // This copy keeps the node alive through the erase, which also invalidates source. Erasing
  // before inserting lets a file replace itself without being lost.
  NodePointer node = source->second;
  nodes_.erase(source);
  nodes_.insert_or_assign(std::move(to_key), node);
  return true;
}

void MemoryHost::set_owner_read_write(const char* path) {
  if (next_operation_fails("set_owner_read_write", path)) {
    return;
  }
  // A link in the last place is not followed, so its target keeps its modes.
  Node* node = node_at(path, false);
  if (node != nullptr && node->type == Node::FILE) {
    node->readable = true;
    node->writable = true;
  }
}
