/*
 * Keeps a whole file system in memory: nodes_ maps keys, paths joined by '/' with no leading
 * slash, to shared nodes, and open_ and folders_ hold further references to those nodes under
 * small numbers. A host call first passes next_operation_fails, which counts it and may make it
 * fail or interrupt the run. Calls on a name in a folder have path_in build path_, resolve turn it
 * into a key, and entry_at take the entry the walk has just found. That scratch state (path_,
 * held_length_, last_entry_) holds for one path at a time, so a key is used before the next one is
 * resolved. Changes made by host calls are told to the journal through note, while the set-up
 * methods such as write_file change nodes directly, uncounted and untold.
 */
#include "hosts/memory/memory_host.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "hosts/memory/plain_compare.h"

namespace {

// The most links followed while resolving one path, as on POSIX systems.
constexpr int MAX_LINKS = 40;

// The longest path the host takes, as on POSIX systems.
constexpr size_t PATH_MAX_BYTES = 4095;

// Empty parts vanish, so "/a//b/" gives "a" and "b"; "." and ".." are kept for the caller to
// interpret.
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

// A key without a slash is at the top, and its parent is the empty key of the root. The root's
// parent comes out as the root itself.
std::string_view parent_of(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

std::string_view last_of(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// Only ASCII letters are folded; bytes of other characters must match exactly.
char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (folded(a[i]) != folded(b[i])) {
      return false;
    }
  }
  return true;
}

// The buffers hosts left for the next ones.
std::vector<std::unique_ptr<std::byte[]>>& spare_buffers() {
  static std::vector<std::unique_ptr<std::byte[]>> spare;
  return spare;
}

}  // namespace

// What a name leads to. Names, open files and held folders share it by pointer, so it outlives its
// last name as long as something still has it open.
struct MemoryHost::Node {
  enum Type { FILE, DIRECTORY, LINK, SPECIAL };

  // Both the node and its string draw on the arena given here, and the owner is copied, so a later
  // change of the user leaves existing nodes alone.
  Node(int kind, std::pmr::memory_resource* arena, const User& owner)
      : type(static_cast<Type>(kind)), data(arena), uid(owner.uid), gid(owner.gid) {}

  // The file's length: its data, or more where it is sparse.
  uint64_t length() const { return data.size() > sparse_length ? data.size() : sparse_length; }

  Type type;
  std::pmr::string data;       // a file's contents, a link's target, a folder's own key
  uint64_t sparse_length = 0;  // zeros follow data up to this length
  // Serves as both times in a FileStamp, so each change of contents must raise it or a stamp taken
  // before would still match.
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
  // Zero stands for no node in note and file_number; new_node counts up before it assigns.
  uint64_t number = 0;       // what a journal knows it by
  uint32_t uid;
  uint32_t gid;
};

// A HostFile is an index into open_. A slot stays in place after close, so the numbers of other
// open files don't shift, and open_node fills it again later.
struct MemoryHost::OpenEntry {
  NodePointer node;  // null once closed
  bool writable = false;
  bool written = false;  // since it was opened
};

// Each byte is mixed in before the multiplication, so order matters. The cast keeps bytes above
// 127 from being sign-extended and disturbing the high bits.
size_t MemoryHost::KeyHash::operator()(std::string_view key) const {
  size_t hash = 14695981039346656037u;
  for (const char c : key) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  return hash;
}

// The sizes must be compared first, because same_text is given a single length for both texts.
bool MemoryHost::KeyEqual::operator()(std::string_view a, std::string_view b) const {
  return a.size() == b.size() && same_text(a.data(), b.data(), a.size());
}

// Takes over a buffer from an earlier host if one is spare. Its old bytes are not cleared, so
// nothing may count on a fresh arena holding zeros.
MemoryHost::ArenaBuffer::ArenaBuffer() {
  if (spare_buffers().empty()) {
    bytes_.reset(new std::byte[SIZE]);
  } else {
    bytes_ = std::move(spare_buffers().back());
    spare_buffers().pop_back();
  }
}

// The buffer is handed on instead of freed, so everything placed in it must be destroyed before
// this runs.
MemoryHost::ArenaBuffer::~ArenaBuffer() {
  spare_buffers().push_back(std::move(bytes_));
}

// The arena works on buffer_, and the containers work on the arena, so each has to be constructed
// before what draws on it and destroyed after.
MemoryHost::MemoryHost()
    : arena_(buffer_.data(), ArenaBuffer::SIZE),
      nodes_(64, KeyHash(), KeyEqual(), &arena_),
      open_(&arena_),
      folders_(&arena_),
      output_(&arena_),
      lookup_(&arena_),
      path_(&arena_),
      leftover_key_(&arena_) {
  // The root has the empty key. With it in place, the parent of a top-level name is found like any
  // other folder.
  nodes_.emplace(Key(&arena_), new_directory(""));
}

MemoryHost::~MemoryHost() = default;

// allocate_shared puts the node and its reference count in one arena block; the arena is passed
// again so that the contents go there too.
MemoryHost::NodePointer MemoryHost::new_node(int type) {
  NodePointer node = std::allocate_shared<Node>(std::pmr::polymorphic_allocator<Node>(&arena_),
                                                type, &arena_, user_);
  node->number = ++numbers_;
  return node;
}

uint64_t MemoryHost::file_number(const std::string& path) const {
  const Node* node = node_at(path, false);
  return node == nullptr ? 0 : node->number;
}

// Returns before any copying when there is no journal, which keeps unrecorded runs cheap. The
// views are copied into the change, so callers may pass pieces of keys and contents they are about
// to move or erase.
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

// A folder's data is its own key. path_in builds paths from it, so it must be kept equal to the
// key the node is stored under.
MemoryHost::NodePointer MemoryHost::new_directory(std::string_view key) {
  NodePointer node = new_node(Node::DIRECTORY);
  node->data.assign(key.data(), key.size());
  return node;
}

void MemoryHost::make_directory_tree(const std::string& path) {
  make_folders(path);
}

// Adds each missing folder from the top down: for "a/b/c" it tries "a", "a/b" and "a/b/c". Links
// and ".." are not interpreted, and a key already taken is left as it is, whatever its type.
void MemoryHost::make_folders(std::string_view path) {
  const Node* whole = find(path);
  if (whole != nullptr && whole->type == Node::DIRECTORY) {
    return;
  }
  Key key(&arena_);
  for (const std::string& part : components_of(path)) {
    if (!key.empty()) {
      key += '/';
    }
    key += part;
    if (nodes_.find(key) == nodes_.end()) {
      nodes_.emplace(key, new_directory(key));
    }
  }
}

// The name always gets a new node, so open files and other hard links keep the old contents. The
// path is used as the key unresolved, so it must already have the form of a key.
void MemoryHost::write_file(const std::string& path, std::string_view contents) {
  make_folders(parent_of(path));
  NodePointer node = new_node(Node::FILE);
  node->data.assign(contents.data(), contents.size());
  nodes_.insert_or_assign(Key(path.data(), path.size(), &arena_), node);
}

// Keeps the node, unlike write_file, so its number, owner, mode and hard links stay and open files
// see the new contents. Where no plain file stands, it falls back to write_file.
void MemoryHost::rewrite_file(const std::string& path, std::string_view contents) {
  Node* node = find(path);
  if (node == nullptr || node->type != Node::FILE) {
    write_file(path, contents);
    return;
  }
  node->data.assign(contents.data(), contents.size());
  node->sparse_length = 0;
  ++node->version;
}

// Only head is stored; length() supplies the rest. A length shorter than head has no effect, since
// the longer of the two counts.
void MemoryHost::write_sparse_file(const std::string& path, std::string_view head,
                                   uint64_t length) {
  write_file(path, head);
  find(path)->sparse_length = length;
}

void MemoryHost::make_link(const std::string& path, const std::string& target) {
  make_folders(parent_of(path));
  NodePointer node = new_node(Node::LINK);
  node->data.assign(target.data(), target.size());
  nodes_.insert_or_assign(Key(path.data(), path.size(), &arena_), node);
}

// Both names lead to one node, so contents, mode and owner are shared from then on. Nothing
// happens when the existing name is absent.
void MemoryHost::make_hard_link(const std::string& path, const std::string& existing) {
  const auto found = nodes_.find(Key(existing.data(), existing.size(), &arena_));
  if (found != nodes_.end()) {
    make_folders(parent_of(path));
    NodePointer node = found->second;
    nodes_.insert_or_assign(Key(path.data(), path.size(), &arena_), node);
  }
}

void MemoryHost::make_special(const std::string& path) {
  make_folders(parent_of(path));
  nodes_.insert_or_assign(Key(path.data(), path.size(), &arena_), new_node(Node::SPECIAL));
}

void MemoryHost::set_mode(const std::string& path, bool readable, bool writable) {
  Node* node = find(path);
  if (node != nullptr) {
    node->readable = readable;
    node->writable = writable;
  }
}

void MemoryHost::set_append_only(const std::string& path, bool append_only) {
  Node* node = find(path);
  if (node != nullptr) {
    node->append_only = append_only;
  }
}

void MemoryHost::set_owner(const std::string& path, uint32_t uid, uint32_t gid) {
  Node* node = find(path);
  if (node != nullptr) {
    node->uid = uid;
    node->gid = gid;
  }
}

// Entries are taken out first and put back under new keys afterwards, so the loop never meets an
// entry it has just added. Nodes are kept, so open files and held folders follow the move.
void MemoryHost::move_tree(const std::string& from, const std::string& to) {
  make_folders(parent_of(to));
  std::vector<std::pair<std::string, NodePointer>> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    const std::string_view key = it->first;
    // The slash test keeps to whole names: moving "a" takes "a" and "a/x" but leaves "ab" alone.
    if (key == from || (key.size() > from.size() && key.substr(0, from.size()) == from &&
                        key[from.size()] == '/')) {
      // The new key is built before the erase, because key is a view into the entry that goes.
      moved.emplace_back(to + std::string(key.substr(from.size())), it->second);
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, node] : moved) {
    if (node->type == Node::DIRECTORY) {
      // A folder's data must follow its key, or a folder held open would still lead to the old
      // place.
      node->data.assign(key.data(), key.size());
    }
    nodes_.insert_or_assign(Key(key.data(), key.size(), &arena_), node);
  }
}

// Folders end in "/", links read "-> target", and the root is left out. A sparse file shows just
// its stored bytes, without the zeros that follow.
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

// Hands out a view into the node, not a copy: it holds only until that file's contents change or
// the node is freed. On false, contents is left untouched.
bool MemoryHost::file_at(const std::string& path, std::string_view* contents) const {
  const Node* node = node_at(path, true);
  if (node == nullptr || node->type != Node::FILE) {
    return false;
  }
  *contents = node->data;
  return true;
}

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

// A link at the end is not followed, so the link's own owner is reported. Where nothing stands,
// both numbers are UINT32_MAX.
std::pair<uint32_t, uint32_t> MemoryHost::owner_of(const std::string& path) const {
  const Node* node = node_at(path, false);
  return node == nullptr ? std::make_pair(UINT32_MAX, UINT32_MAX)
                         : std::make_pair(node->uid, node->gid);
}

// Two absent names are not the same node: the first test keeps two null pointers from comparing
// equal.
bool MemoryHost::same_node(const std::string& path, const std::string& other) const {
  const Node* node = node_at(path, false);
  return node != nullptr && node == node_at(other, false);
}

size_t MemoryHost::open_files() const {
  return static_cast<size_t>(
      std::count_if(open_.begin(), open_.end(), [](const OpenEntry& e) { return e.node; }));
}

size_t MemoryHost::open_folders() const {
  return static_cast<size_t>(
      std::count_if(folders_.begin(), folders_.end(), [](const NodePointer& f) { return f; }));
}

void MemoryHost::set_fault(uint64_t operation, Fault fault) {
  fault_at_ = operation;
  fault_ = fault;
}

// Counting starts over, so the run's first operation is number 1. The planned fault, the files and
// the numbers of temporary names all carry over.
void MemoryHost::start_run() {
  operations_ = 0;
  faulted_ = false;
  interrupted_ = false;
  holds_ = 0;
  pending_ = false;
  leftover_.reset();
  output_.clear();
}

// Each host operation calls this once, before doing its work. The hook runs before the fault is
// applied, so it may change files the operation is about to look at. SHORT and LOSE_TAIL don't
// fail here: they leave faulted_ set, which moved and close read during the same operation.
bool MemoryHost::next_operation_fails(const char* name, const char* path) {
  ++operations_;
  // After an interruption every operation fails, still counted but without calling the hook.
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

void MemoryHost::interrupt() {
  // What the POSIX host's signal handler does, then nothing more.
  interrupted_ = true;
  // remove_if compares nodes, so if the name has since come to lead to another file, that file
  // stays.
  if (leftover_) {
    remove_if(leftover_key_, leftover_.get());
    leftover_.reset();
  }
}

// Making a name needs only a writable folder, so an append-only one passes here, while
// folder_gives_names turns it down.
bool MemoryHost::folder_takes_names(std::string_view key) const {
  const Node* parent = find(parent_of(key));
  return parent != nullptr && parent->type == Node::DIRECTORY && parent->writable;
}

// Asked before a name is removed or renamed; an append-only folder takes new names but never lets
// one go.
bool MemoryHost::folder_gives_names(std::string_view key) const {
  const Node* parent = find(parent_of(key));
  return parent != nullptr && parent->writable && !parent->append_only;
}

// Halves a transfer under a SHORT fault: 5 bytes become 2. A single byte is never cut to 0, so a
// caller that loops over short transfers still gets forward.
uint32_t MemoryHost::moved(uint32_t size) {
  const bool short_now = always_short_ || (faulted_ && fault_ == Fault::SHORT);
  return short_now && size > 1 ? size / 2 : size;
}

// Builds path_ from the held folder's present key, so a folder moved since it was opened is still
// found. With the key "a/b" and the name "c", path_ is "a/b/c" and held_length_ is 3. For the
// start folder or the root, held_length_ is 0.
bool MemoryHost::path_in(HostFolder folder, const char* name) {
  held_length_ = 0;
  if (folder == START_FOLDER) {
    path_.assign(name);
    return true;
  }
  if (folder < 0 || static_cast<size_t>(folder) >= folders_.size() || !folders_[folder]) {
    path_.clear();
    return false;
  }
  path_.assign(folders_[folder]->data);
  held_length_ = path_.size();
  if (!path_.empty()) {
    path_ += '/';
  }
  path_.append(name);
  return true;
}

// Turns a path into a key, and succeeds when only the last name is missing, so that callers can
// create it. The first held bytes are a held folder's key and must be followed by '/'. When the
// last name was looked up on the way, last_found_ is set and last_entry_ holds the result, null
// for absent.
bool MemoryHost::resolve(std::string_view path, bool follow_last, Key* key, size_t held) const {
  last_found_ = false;
  // Most paths are one name in a held folder: the path is the key.
  const std::string_view name = path.substr(held == 0 ? 0 : held + 1);
  if ((held == 0 || path[held] == '/') && !name.empty() &&
      name.find('/') == std::string_view::npos && name != "." && name != "..") {
    key->assign(path.data(), path.size());
    const Entry* entry = locate(*key);
    if (follow_last && entry != nullptr && entry->second->type == Node::LINK) {
      return resolve_through_links(path, follow_last, key);
    }
    last_entry_ = entry;
    last_found_ = true;
    return true;
  }
  // Otherwise walked in place, for speed: most paths hold no link.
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
    // Trailing slashes don't count as a further part, so in "a/b/" the part "b" is still the last.
    const bool last = path.find_first_not_of('/', end) == std::string_view::npos;
    at = end;
    if (part == ".") {
      continue;
    }
    // Cutting the key's text is enough here, since a path that passes through a link has already
    // gone to resolve_through_links. At the root, ".." stays at the root.
    if (part == "..") {
      const size_t slash = key->rfind('/');
      key->resize(slash == Key::npos ? 0 : slash);
      continue;
    }
    if (!key->empty()) {
      *key += '/';
    }
    key->append(part);
    if (end <= held) {
      // The key of a folder held open: folders all the way, no link.
      continue;
    }
    const Entry* entry = locate(*key);
    const Node* node = entry == nullptr ? nullptr : entry->second.get();
    if (node != nullptr && node->type == Node::LINK && (!last || follow_last)) {
      return resolve_through_links(path, follow_last, key);
    }
    // A missing or non-folder part in the middle fails the path; a missing last part does not.
    if (!last && (node == nullptr || node->type != Node::DIRECTORY)) {
      return false;
    }
    if (last) {
      last_entry_ = entry;
      last_found_ = true;
    }
  }
  return true;
}

bool MemoryHost::resolve_here(bool follow_last, Key* key) const {
  return resolve(path_, follow_last, key, held_length_);
}

// Must be given the key of the latest resolve. A null last_entry_ with last_found_ set means the
// name was looked up and is absent, so it isn't searched for again. Paths ending in "." or ".."
// leave last_found_ unset and are located here.
const MemoryHost::Entry* MemoryHost::entry_at(const Key& key) const {
  return last_found_ ? last_entry_ : locate(key);
}

MemoryHost::Node* MemoryHost::node_here(bool follow_last) const {
  Key key(&arena_);
  if (!resolve_here(follow_last, &key)) {
    return nullptr;
  }
  const Entry* entry = entry_at(key);
  return entry == nullptr ? nullptr : entry->second.get();
}

// Works on lists of parts, as a link replaces itself by the parts of its target. With "a/l" a link
// to "../b", "a/l/x" becomes "a", then "..", "b", "x" still to do, and ends as the key "b/x".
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
      // Counts links over the whole path, so a link that leads back to itself ends in failure
      // rather than looping: the 41st is refused.
      if (++links > MAX_LINKS) {
        return false;
      }
      // An absolute target starts again from the root. A relative one goes on from the folder the
      // link is in, which is what done holds, as the link itself was never added.
      if (!node->data.empty() && node->data[0] == '/') {
        done.clear();
      }
      const std::vector<std::string> target = components_of(node->data);
      // The target's parts go in front of what is left, so they are walked first and may
      // themselves be links.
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

MemoryHost::Node* MemoryHost::node_at(std::string_view path, bool follow_last) const {
  Key key(&arena_);
  return resolve(path, follow_last, &key) ? find(key) : nullptr;
}

// The exact spelling wins; only when it is absent does a case-insensitive host scan all entries.
// The entry's key then has the stored spelling, which may differ from the one asked for. lookup_
// is reused so that a search needn't build a new key each time.
const MemoryHost::Entry* MemoryHost::locate(std::string_view key) const {
  lookup_.assign(key.data(), key.size());
  const auto found = nodes_.find(lookup_);
  if (found != nodes_.end()) {
    return &*found;
  }
  if (case_insensitive_) {
    for (const auto& entry : nodes_) {
      if (same_folded(entry.first, key)) {
        return &entry;
      }
    }
  }
  return nullptr;
}

MemoryHost::Node* MemoryHost::find(std::string_view key) const {
  const Entry* entry = locate(key);
  return entry == nullptr ? nullptr : entry->second.get();
}

// The pointer is copied first, to keep the node alive past its entry for the checks that follow.
// Room comes back only when the file's last name goes; other hard links keep it taken, but an open
// file does not.
void MemoryHost::erase(const Entry* entry) {
  const NodePointer node = entry->second;
  note(DiskChange::Kind::UNNAME, entry->first, node.get());
  // By an iterator: the key to erase by would be the erased entry's own.
  nodes_.erase(nodes_.find(entry->first));
  if (room_ != UINT64_MAX && node->type == Node::FILE && !node->shares_blocks &&
      std::none_of(nodes_.begin(), nodes_.end(), [&](const auto& e) { return e.second == node; })) {
    give_room(node->data.size());
  }
}

bool MemoryHost::held_open(const Node* node) const {
  return std::any_of(open_.begin(), open_.end(),
                     [&](const OpenEntry& e) { return e.node.get() == node; });
}

// UINT64_MAX means unlimited room, which is never counted down. On false nothing has been taken.
bool MemoryHost::take_room(uint64_t bytes) {
  if (room_ == UINT64_MAX) {
    return true;
  }
  if (bytes > room_) {
    return false;
  }
  room_ -= bytes;
  return true;
}

void MemoryHost::give_room(uint64_t bytes) {
  if (room_ != UINT64_MAX) {
    room_ += bytes;
  }
}

// Common start of the operations on a name in a folder. The path is made before the operation is
// counted because the hook is told it, and a bad folder number still counts as an operation.
bool MemoryHost::begin(const char* operation, HostFolder folder, const char* name) {
  const bool held = path_in(folder, name);
  if (next_operation_fails(operation, path_.c_str())) {
    return false;
  }
  // A hook may have moved the folder: its path is made again.
  return hook_ ? path_in(folder, name) : held;
}

bool MemoryHost::parent_is_directory(std::string_view key) const {
  const Node* parent = find(parent_of(key));
  return parent != nullptr && parent->type == Node::DIRECTORY;
}

// Returns the index as the file number. Replacing the whole slot also clears written, so a reused
// number doesn't inherit it from the file closed before.
HostFile MemoryHost::open_node(const NodePointer& node, bool writable) {
  // The lowest free number, as POSIX hands out descriptors.
  for (size_t i = 0; i < open_.size(); ++i) {
    if (!open_[i].node) {
      open_[i] = OpenEntry{node, writable, false};
      return static_cast<HostFile>(i);
    }
  }
  open_.push_back(OpenEntry{node, writable, false});
  return static_cast<HostFile>(open_.size() - 1);
}

// The range is tested before the slot is read, so any number may be passed. A closed file gives
// null until its slot is filled again; after that the old number means the new file.
MemoryHost::OpenEntry* MemoryHost::entry_of(HostFile file) {
  if (file < 0 || static_cast<size_t>(file) >= open_.size() || !open_[file].node) {
    return nullptr;
  }
  return &open_[file];
}

// Holds the node, not its path, so the folder keeps its number through a move.
HostFolder MemoryHost::hold_folder(const NodePointer& node) {
  for (size_t i = 0; i < folders_.size(); ++i) {
    if (!folders_[i]) {
      folders_[i] = node;
      return static_cast<HostFolder>(i);
    }
  }
  folders_.push_back(node);
  return static_cast<HostFolder>(folders_.size() - 1);
}

// The node must match as well as the key, so a file that has taken the name in the meantime is not
// removed.
void MemoryHost::remove_if(std::string_view key, const Node* node) {
  const Entry* entry = locate(key);
  if (entry != nullptr && entry->second.get() == node) {
    erase(entry);
  }
}

// A name without an entry in system_names_ passes through unchanged.
bool MemoryHost::system_name(const char* path, PathBuffer* named) {
  const auto found = system_names_.find(path);
  return named->assign(found == system_names_.end() ? path : found->second.c_str());
}

// strlen leaves out the final zero, so 4095 bytes are accepted and 4096 are not.
bool MemoryHost::takes_path(const char* path, size_t, size_t) {
  return std::strlen(path) <= PATH_MAX_BYTES;
}

void MemoryHost::write_standard_output(const char* bytes, size_t size) {
  if (!interrupted_) {
    output_.append(bytes, size);
  }
}

// The reason changes as the call gets on: FAILED until the operation has begun, ABSENT for a
// missing name or anything but a plain file, and FAILED again for a file that may not be read.
HostFile MemoryHost::open_input(HostFolder folder, const char* name, bool, FileStamp* stamp,
                                NotOpened* why) {
  *why = NotOpened::FAILED;
  if (!begin("open_input", folder, name)) {
    return NO_FILE;
  }
  Key key(&arena_);
  const Entry* entry = resolve_here(true, &key) ? entry_at(key) : nullptr;
  *why = NotOpened::ABSENT;
  if (entry == nullptr || entry->second->type != Node::FILE) {
    return NO_FILE;
  }
  const NodePointer& node = entry->second;
  if (!node->readable) {
    *why = NotOpened::FAILED;
    return NO_FILE;
  }
  stamp_of(*node, stamp);
  return open_node(node, false);
}

// Links are not followed, so even a dangling link counts as TAKEN. On a case-insensitive host, so
// does a name that differs only in case.
HostFile MemoryHost::create_new(HostFolder folder, const char* name, Creation* result,
                                bool guarded) {
  *result = Creation::FAILED;
  if (!begin("create_new", folder, name)) {
    return NO_FILE;
  }
  Key key(&arena_);
  // A name looked up as the last of a path is in a folder.
  if (!resolve_here(false, &key) || key.empty() || (!last_found_ && !parent_is_directory(key))) {
    return NO_FILE;
  }
  if (entry_at(key) != nullptr) {
    *result = Creation::TAKEN;
    return NO_FILE;
  }
  if (!folder_takes_names(key)) {
    return NO_FILE;
  }
  NodePointer node = new_node(Node::FILE);
  // Nothing of a new file is on the disk yet, so writing over it costs a copy-on-write disk no
  // room until sync.
  node->on_disk = 0;
  // From here an interruption removes the new file, until keep_if_interrupted lets it go. There is
  // one leftover at a time: a second guarded file displaces the first.
  if (guarded) {
    leftover_ = node;
    leftover_key_ = key;
  }
  note(DiskChange::Kind::NAME, key, node.get());
  nodes_.emplace(std::move(key), node);
  *result = Creation::CREATED;
  return open_node(node, true);
}

// However many names are tried, this is one operation. The number goes up with each try and is not
// reset between runs, so the loop gets past names already taken. The new file is always guarded by
// leftover_.
HostFile MemoryHost::create_temporary(HostFolder folder, PathBuffer* name) {
  path_in(folder, "");
  if (next_operation_fails("create_temporary", path_.c_str())) {
    return NO_FILE;
  }
  for (;;) {
    const std::string text = ".gathr-" + std::to_string(++temporaries_);
    if (!path_in(folder, text.c_str())) {
      return NO_FILE;
    }
    Key key(&arena_);
    if (!resolve(path_, false, &key)) {
      return NO_FILE;
    }
    if (find(key) != nullptr) {
      continue;
    }
    // Only a folder that takes new names has the name free.
    if (!folder_takes_names(key) || !name->assign(text.c_str())) {
      return NO_FILE;
    }
    NodePointer node = new_node(Node::FILE);
    node->on_disk = 0;
    leftover_ = node;
    leftover_key_ = key;
    note(DiskChange::Kind::NAME, key, node.get());
    nodes_.emplace(std::move(key), node);
    return open_node(node, true);
  }
}

// Forgets the guarded file without touching it, so a later interruption leaves it in place.
void MemoryHost::keep_if_interrupted() {
  leftover_.reset();
}

// Holds nest. An interruption that falls due while any is in force only sets pending_, and that
// operation goes on normally.
void MemoryHost::hold_interrupts() {
  ++holds_;
}

// Only the last release lets a waiting interruption through: after two holds, the first release
// does nothing. Once it strikes, the operations that follow fail.
void MemoryHost::release_interrupts() {
  --holds_;
  if (holds_ == 0 && pending_) {
    pending_ = false;
    interrupt();
  }
}

// Returns -1 on failure and 0 at or past the end. With 3 stored bytes and a length of 10, reading
// 8 at position 1 copies 2 bytes and fills 6 with zeros.
int32_t MemoryHost::read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) {
  if (next_operation_fails("read_at")) {
    return -1;
  }
  const OpenEntry* entry = entry_of(file);
  if (entry == nullptr) {
    return -1;
  }
  const Node& node = *entry->node;
  // Must come before the subtraction below, which would wrap around for a position past the end.
  if (position >= node.length()) {
    return 0;
  }
  const size_t count = std::min<uint64_t>(moved(size), node.length() - position);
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
  OpenEntry* entry = entry_of(file);
  if (entry == nullptr || !entry->writable) {
    return -1;
  }
  std::pmr::string& data = entry->node->data;
  const uint32_t count = moved(size);
  // Here a write past the end lands at the end instead of leaving a gap.
  if (fat_of_dosbox_ && position > entry->node->length()) {
    position = entry->node->length();
  }
  // New bytes take room; on a copy-on-write disk, bytes on the disk written
  // over do too.
  const uint64_t end = position + count;
  const uint64_t grown = end > data.size() ? end - std::max<uint64_t>(data.size(), position) : 0;
  const uint64_t on_disk = std::min<uint64_t>(entry->node->on_disk, data.size());
  const uint64_t over =
      copy_on_write_ && position < on_disk ? std::min<uint64_t>(end, on_disk) - position : 0;
  // Room is taken before anything changes, so a write refused by a full disk leaves contents and
  // version as they were.
  if (!take_room(grown + over)) {
    return -1;
  }
  entry->written = true;
  ++entry->node->version;
  // Fills a gap between the old end and position with zeros, as replace needs position to lie
  // within the string.
  if (data.size() < position + count) {
    data.resize(position + count, '\0');
  }
  data.replace(position, count, static_cast<const char*>(buffer), count);
  note(DiskChange::Kind::DATA, "", entry->node.get(), position, "",
       std::string_view(static_cast<const char*>(buffer), count));
  return static_cast<int32_t>(count);
}

bool MemoryHost::sync(HostFile file) {
  if (next_operation_fails("sync")) {
    return false;
  }
  OpenEntry* entry = entry_of(file);
  if (entry == nullptr) {
    return false;
  }
  // From here on, writing over these bytes takes new room on a copy-on-write disk.
  entry->node->on_disk = entry->node->length();
  note(DiskChange::Kind::SYNC, "", entry->node.get());
  return true;
}

bool MemoryHost::room_to_write_over(HostFile file, uint64_t length) {
  if (next_operation_fails("room_to_write_over")) {
    return false;
  }
  const OpenEntry* entry = entry_of(file);
  if (entry == nullptr) {
    return false;
  }
  // A copy-on-write disk takes new room for every byte on it written over,
  // and for what the file grows by.
  const Node& node = *entry->node;
  const uint64_t size = node.length();
  const uint64_t growth = length > size ? length - size : 0;
  const uint64_t over =
      copy_on_write_
          ? std::min<uint64_t>(length, std::min<uint64_t>(node.on_disk, node.data.size()))
          : 0;
  // Only asks; no room is taken. With 8 bytes in the file, 6 of them on the disk, and a length of
  // 10, it needs 2 for growth and 6 for writing over. Other disks always answer yes, even for
  // growth.
  return !copy_on_write_ || room_ >= growth + over;
}

bool MemoryHost::cut(HostFile file, uint64_t length) {
  if (next_operation_fails("cut")) {
    return false;
  }
  OpenEntry* entry = entry_of(file);
  if (entry == nullptr || !entry->writable) {
    return false;
  }
  Node& node = *entry->node;
  // DOSBox on a disk image takes the call and cuts nothing.
  if (fat_of_dosbox_ || length >= node.length()) {
    return true;
  }
  give_room(node.length() - length);
  entry->written = true;
  ++node.version;
  // A cut within the sparse part lengthens data: 3 stored bytes of 10, cut to 6, become 6 real
  // bytes. That is why sparse_length can be dropped next.
  node.data.resize(length, '\0');
  node.sparse_length = 0;
  note(DiskChange::Kind::LENGTH, "", &node, length);
  return true;
}

bool MemoryHost::grow(HostFile file, uint64_t size, uint64_t length) {
  if (next_operation_fails("grow")) {
    return false;
  }
  OpenEntry* entry = entry_of(file);
  // take_room stands last, so no room is lost when another check fails. The amount rests on the
  // caller's size, not on the node's own length.
  if (entry == nullptr || !entry->writable || length < size || !take_room(length - size)) {
    return false;
  }
  Node& node = *entry->node;
  entry->written = true;
  ++node.version;
  node.data.resize(length, '\0');
  node.sparse_length = 0;
  note(DiskChange::Kind::LENGTH, "", &node, length);
  return true;
}

// Replaces the file's contents with the first length bytes of the other. Every condition is tested
// before the first change, so NOT_MADE leaves both files and the room untouched.
Change MemoryHost::share(HostFile file, HostFile from, uint64_t length) {
  if (next_operation_fails("share")) {
    return Change::NOT_MADE;
  }
  OpenEntry* entry = entry_of(file);
  OpenEntry* source = entry_of(from);
  if (!copy_on_write_ || !blocks_shared_ || entry == nullptr || !entry->writable ||
      source == nullptr || source->node->length() < length) {
    return Change::NOT_MADE;
  }
  // The blocks are shared: no room is taken, and what the file held is free.
  Node& node = *entry->node;
  give_room(node.data.size());
  // The mark goes on the source: erasing it later gives back no room, as its blocks are still used
  // by the file that shares them.
  source->node->shares_blocks = true;
  entry->written = true;
  ++node.version;
  node.data.assign(source->node->data.data(),
                   std::min<uint64_t>(length, source->node->data.size()));
  // Where the source is sparse, its stored bytes may fall short of length; zeros make up the rest.
  node.data.resize(length, '\0');
  node.sparse_length = 0;
  note(DiskChange::Kind::LENGTH, "", &node, length);
  note(DiskChange::Kind::DATA, "", &node, 0, "", node.data);
  return Change::DONE;
}

bool MemoryHost::stamp(HostFile file, FileStamp* stamp) {
  if (next_operation_fails("stamp")) {
    return false;
  }
  const OpenEntry* entry = entry_of(file);
  if (entry == nullptr) {
    return false;
  }
  stamp_of(*entry->node, stamp);
  return true;
}

// The node's address identifies it, so hard links to one file compare equal and a replacement does
// not. The address is unique only while the node lives. Changes of mode or owner don't show, as
// they leave version alone.
void MemoryHost::stamp_of(const Node& node, FileStamp* stamp) {
  stamp->length = node.length();
  stamp->modified = node.version;
  stamp->changed = node.version;
  stamp->identity[0] = reinterpret_cast<uintptr_t>(&node);
  stamp->identity[1] = 0;
}

bool MemoryHost::close(HostFile file) {
  // As with POSIX close, a failed close still releases the file.
  const bool failed = next_operation_fails("close");
  OpenEntry* entry = entry_of(file);
  if (entry == nullptr) {
    return false;
  }
  // Every close after an interruption counts as failed, so without this test each file being
  // written would lose its contents.
  if (!interrupted_) {
    std::pmr::string& data = entry->node->data;
    // As on a file system that writes back late (NFS, a disk found full at
    // last), a failed close of a file being written means its data did not
    // land; a full disk may also keep less and say nothing.
    if (failed && entry->written) {
      data.clear();
      ++entry->node->version;
      note(DiskChange::Kind::LENGTH, "", entry->node.get(), 0);
    } else if (faulted_ && fault_ == Fault::LOSE_TAIL && entry->written && !data.empty()) {
      // Only the last byte goes, and the close still reports success: a caller notices only by
      // checking the length or contents.
      data.pop_back();
      ++entry->node->version;
      note(DiskChange::Kind::LENGTH, "", entry->node.get(), data.size());
    }
  }
  // Frees the slot for open_node. A file whose names are all gone ends here, unless something else
  // still refers to it.
  entry->node.reset();
  return !failed;
}

HostFolder MemoryHost::open_folder(const char* path) {
  if (next_operation_fails("open_folder", path)) {
    return NO_FOLDER;
  }
  Key key(&arena_);
  const Entry* entry = resolve(path, true, &key) ? locate(key) : nullptr;
  return entry != nullptr && entry->second->type == Node::DIRECTORY ? hold_folder(entry->second)
                                                                    : NO_FOLDER;
}

HostFolder MemoryHost::open_temporary_folder(PathBuffer* path) {
  if (next_operation_fails("open_temporary_folder", "tmp")) {
    return NO_FOLDER;
  }
  // Looks for exactly the key "tmp" without following links, so that folder must have been made
  // beforehand.
  const auto found = nodes_.find(Key("tmp", &arena_));
  if (found == nodes_.end() || found->second->type != Node::DIRECTORY || !path->assign("tmp")) {
    return NO_FOLDER;
  }
  return hold_folder(found->second);
}

// Numbers out of range are ignored, and closing twice does no harm until the slot has been taken
// again.
void MemoryHost::close_folder(HostFolder folder) {
  if (folder >= 0 && static_cast<size_t>(folder) < folders_.size()) {
    folders_[folder].reset();
  }
}

bool MemoryHost::make_directory(const char* path) {
  if (next_operation_fails("make_directory", path)) {
    return false;
  }
  Key key(&arena_);
  // An empty key is the root, which always counts as taken. resolve lets a missing last name
  // through, so its parent is checked separately.
  if (!resolve(path, false, &key) || key.empty() || find(key) != nullptr ||
      !parent_is_directory(key)) {
    return false;
  }
  // The node copies the key before emplace moves it away below.
  NodePointer node = new_directory(key);
  note(DiskChange::Kind::FOLDER, key, node.get());
  nodes_.emplace(std::move(key), node);
  return true;
}

bool MemoryHost::list_folder(HostFolder folder,
                             void (*visit)(void* context, const char* name, Listed what),
                             void* context) {
  // The name "." makes the path resolve to the folder itself.
  if (!begin("list_folder", folder, ".") || !lists_folders_) {
    return false;
  }
  const Node* listed = node_here(true);
  if (listed == nullptr || listed->type != Node::DIRECTORY) {
    return false;
  }
  // Taken down first: what visit does may change the folder.
  const std::string prefix = listed->data.empty() ? std::string() : std::string(listed->data) + "/";
  std::vector<std::pair<std::string, Listed>> entries;
  for (const auto& [entry_key, node] : nodes_) {
    const std::string_view entry = entry_key;
    // With the prefix "a/", "a/x" is listed as "x", while "a/x/y" has a further slash and is left
    // out. The root has an empty prefix, so its own empty key needs a test of its own.
    if (!entry.empty() && entry.substr(0, prefix.size()) == prefix &&
        entry.find('/', prefix.size()) == std::string_view::npos) {
      // A link is UNKNOWN because its target isn't looked up here.
      const Listed what = node->type == Node::FILE   ? Listed::FILE
                          : node->type == Node::LINK ? Listed::UNKNOWN
                                                     : Listed::NOT_FILE;
      entries.emplace_back(std::string(entry.substr(prefix.size())), what);
    }
  }
  for (const auto& [name, what] : entries) {
    visit(context, name.c_str(), what);
  }
  return true;
}

// A failed operation answers OTHER, not NOTHING, so the caller can't mistake it for a free name.
// Links are reported as links, not followed.
PathKind MemoryHost::kind_of(HostFolder folder, const char* name) {
  if (!begin("kind_of", folder, name)) {
    return PathKind::OTHER;
  }
  const Node* node = node_here(false);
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

bool MemoryHost::remove(HostFolder folder, const char* name) {
  if (!begin("remove", folder, name)) {
    return false;
  }
  Key key(&arena_);
  const Entry* entry = resolve_here(false, &key) ? entry_at(key) : nullptr;
  // Removes a link itself, not its target, and never a folder. Where open files are not pinned,
  // one still open loses its name but stays usable through its number.
  if (entry == nullptr || entry->second->type == Node::DIRECTORY ||
      !folder_gives_names(entry->first) || (open_files_pinned_ && held_open(entry->second.get()))) {
    return false;
  }
  erase(entry);
  return true;
}

// Counted, and shown to the hook, as a plain "remove".
bool MemoryHost::remove_created(HostFolder folder, const char* name) {
  return remove(folder, name);
}

// Anything but a plain file is ABSENT, including a link when links aren't followed. stamp may be
// null when only the answer is wanted.
bool MemoryHost::look(HostFolder folder, const char* name, bool follow_links, FileStamp* stamp,
                      NotOpened* why) {
  *why = NotOpened::FAILED;
  if (!begin("look", folder, name)) {
    return false;
  }
  *why = NotOpened::ABSENT;
  const Node* node = node_here(follow_links);
  if (node == nullptr || node->type != Node::FILE) {
    return false;
  }
  if (stamp != nullptr) {
    stamp_of(*node, stamp);
  }
  return true;
}

// Opens without emptying: a file already there keeps its contents. On success the caller owns both
// an open file and a held folder and has to close each.
bool MemoryHost::open_output(const char* path, Output* output, PathBuffer* name,
                             PathBuffer* shown) {
  if (next_operation_fails("open_output", path)) {
    return false;
  }
  // As the plain create: links followed, a file created where none is.
  Key key(&arena_);
  if (!resolve(path, true, &key) || key.empty()) {
    return false;
  }
  HostFile file = NO_FILE;
  if (const Entry* entry = locate(key)) {
    const NodePointer& node = entry->second;
    if (node->type != Node::FILE || !node->writable) {
      return false;
    }
    // Takes the stored spelling, so opening "A" on a case-insensitive host where "a" stands
    // reports "a".
    key = entry->first;
    file = open_node(node, true);
  } else {
    if (!folder_takes_names(key)) {
      return false;
    }
    NodePointer node = new_node(Node::FILE);
    node->on_disk = 0;
    note(DiskChange::Kind::NAME, key, node.get());
    // The key is copied here, not moved as in create_new, since the name and the folder are still
    // to be taken from it.
    nodes_.emplace(key, node);
    file = open_node(node, true);
  }
  const std::string_view last = last_of(key);
  if (!name->assign(last.data(), last.size()) || !shown->assign(key.c_str())) {
    // Gives the slot back, so a failure leaves no file open. A file just created keeps its name.
    open_[file].node.reset();
    return false;
  }
  output->file = file;
  // The parent is there: either the file already stood in it, or folder_takes_names has just found
  // it.
  output->folder = hold_folder(locate(parent_of(key))->second);
  return true;
}

bool MemoryHost::names_file(HostFolder folder, const char* name, HostFile file) {
  if (!begin("names_file", folder, name)) {
    return false;
  }
  const Node* node = node_here(false);
  const OpenEntry* entry = entry_of(file);
  // An open file's node is never null, so a name that leads nowhere gives false.
  return entry != nullptr && entry->node.get() == node;
}

bool MemoryHost::take_owner(HostFile file, HostFile model) {
  if (next_operation_fails("take_owner")) {
    return false;
  }
  const OpenEntry* mine = entry_of(file);
  const OpenEntry* theirs = entry_of(model);
  if (mine == nullptr || theirs == nullptr) {
    return false;
  }
  Node& node = *mine->node;
  const Node& old = *theirs->node;
  // Nothing to change is a success for any user, whatever their rights.
  if (node.uid == old.uid && node.gid == old.gid) {
    return true;
  }
  // As chown allows: root anything; an owner only a group of their own.
  const bool in_group = old.gid == user_.gid || std::find(user_.groups.begin(), user_.groups.end(),
                                                          old.gid) != user_.groups.end();
  if (user_.uid != 0 && !(node.uid == user_.uid && old.uid == user_.uid && in_group)) {
    return false;
  }
  node.uid = old.uid;
  node.gid = old.gid;
  return true;
}

uint32_t MemoryHost::name_count(HostFile file) {
  const OpenEntry* entry = entry_of(file);
  if (next_operation_fails("name_count") || entry == nullptr) {
    // Not knowing, the caller takes the way that keeps every name.
    return UINT32_MAX;
  }
  // Counts hard links by looking at every entry. A file that is open but has no name left gives 0.
  return static_cast<uint32_t>(std::count_if(
      nodes_.begin(), nodes_.end(), [&](const auto& e) { return e.second == entry->node; }));
}

// Where the new name must be removed first, one rename can count as two operations, "remove" and
// "rename", and a fault may strike between them. Elsewhere the target is replaced in one step, and
// a failure leaves both names as they were.
Renaming MemoryHost::rename(HostFolder folder, const char* from, const char* to) {
  bool removed = false;
  Key to_key(&arena_);
  if (rename_removes_first_) {
    // As on DOS: what has the new name is removed first, by a call of its own.
    path_in(folder, to);
    if (resolve(path_, false, &to_key) && find(to_key) != nullptr) {
      if (next_operation_fails("remove", path_.c_str())) {
        return Renaming::FAILED;
      }
      // The hook may have moved the folder during the operation just counted, so the path and key
      // are made again before anything is removed.
      if (path_in(folder, to) && resolve(path_, false, &to_key)) {
        remove_if(to_key, find(to_key));
        removed = true;
        // From here on the file to rename is the only one: an interruption
        // leaves it.
        leftover_.reset();
      }
    }
  }
  // FAILED_LOST tells the caller that the file under the new name is already gone although the
  // rename failed.
  const Renaming failed = removed ? Renaming::FAILED_LOST : Renaming::FAILED;
  // path_ serves both names in turn: it holds the new one for the hook and for to_key, and the
  // last test below refills it with the old one, from which from_key is then resolved.
  path_in(folder, to);
  if (next_operation_fails("rename", path_.c_str()) || !path_in(folder, to) ||
      !resolve(path_, false, &to_key) || !parent_is_directory(to_key) || !path_in(folder, from)) {
    return failed;
  }
  Key from_key(&arena_);
  if (!resolve(path_, false, &from_key)) {
    return failed;
  }
  const Entry* source = locate(from_key);
  const Entry* target = locate(to_key);
  if (source == nullptr || source->second->type == Node::DIRECTORY ||
      (target != nullptr && target->second->type == Node::DIRECTORY) ||
      !folder_gives_names(from_key) || !folder_gives_names(to_key) ||
      (open_files_pinned_ && (held_open(source->second.get()) ||
                              (target != nullptr && held_open(target->second.get()))))) {
    return failed;
  }
  // The replaced file's stored spelling is kept as the key.
  if (target != nullptr) {
    to_key = target->first;
  }
  // Both pointers are copied before the erase, which destroys the source entry. The journal is
  // told first for the same reason: it reads the old name from that entry.
  NodePointer node = source->second;
  const NodePointer replaced = target != nullptr ? target->second : nullptr;
  note(DiskChange::Kind::RENAME, source->first, node.get(), 0, to_key);
  nodes_.erase(nodes_.find(source->first));
  nodes_.insert_or_assign(std::move(to_key), node);
  // As in erase, room comes back only with the last name. When both names led to the same node, it
  // is found under the new one and nothing is given back.
  if (replaced && replaced->type == Node::FILE && room_ != UINT64_MAX && !replaced->shares_blocks &&
      std::none_of(nodes_.begin(), nodes_.end(),
                   [&](const auto& e) { return e.second == replaced; })) {
    give_room(replaced->data.size());
  }
  return Renaming::DONE;
}

bool MemoryHost::sync_folder(HostFolder folder, const char*) {
  path_in(folder, ".");
  if (next_operation_fails("sync_folder", path_.c_str()) || !path_in(folder, ".")) {
    return false;
  }
  // folders_ may be indexed here because path_in has just accepted the folder; the start folder
  // has no slot there and is noted as the empty path.
  note(DiskChange::Kind::SYNC_FOLDER,
       folder == START_FOLDER ? std::string_view() : folders_[folder]->data, nullptr);
  return true;
}

// Nothing is reported to the caller. As with chmod, only root or the file's owner can change the
// mode; for others the call does nothing.
void MemoryHost::set_owner_read_write(const char* path) {
  if (next_operation_fails("set_owner_read_write", path)) {
    return;
  }
  // The file the path leads to, links followed, as open_output finds it.
  Node* node = node_at(path, true);
  if (node != nullptr && node->type == Node::FILE && (user_.uid == 0 || node->uid == user_.uid)) {
    node->readable = true;
    node->writable = true;
  }
}
