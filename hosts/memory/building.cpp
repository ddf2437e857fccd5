// How a test builds the memory host's file system and looks at what a
// run left on it.
#include "hosts/memory/memory_host.h"
#include "hosts/memory/node.h"

// The last link is not followed, so a link gives its own node's number. Names made by
// make_hard_link share one node and give the same number; 0 stands for nothing there.
uint64_t MemoryHost::file_number(const std::string& path) const {
  const Node* node = node_at(path, false);
  return node == nullptr ? 0 : node->number;
}

void MemoryHost::make_directory_tree(const std::string& path) {
  make_folders(path);
}

// The name is given a new node even when it is taken. Other hard links and files already open keep
// the old node with its old contents; rewrite_file is the one that changes a file in place.
void MemoryHost::write_file(const std::string& path, std::string_view contents) {
  make_folders(memory::parent_of(path));
  NodePointer node = new_node(Node::FILE);
  node->data.assign(contents.data(), contents.size());
  nodes_.insert_or_assign(Key(path.data(), path.size(), &arena_), node);
}

// The node stays and only its contents change, so its other names and its open files see the new
// bytes. A name that is missing or is no file falls back to write_file.
void MemoryHost::rewrite_file(const std::string& path, std::string_view contents) {
  Node* node = find(path);
  if (node == nullptr || node->type != Node::FILE) {
    write_file(path, contents);
    return;
  }
  node->data.assign(contents.data(), contents.size());
  // Left as it was, a longer sparse length would make the file go on in zeros past its new
  // contents.
  node->sparse_length = 0;
  ++node->version;
}

// Only the head is stored; the rest is a length that reads as zeros. A head of 3 bytes with length
// 10 shows in files() as those 3 bytes and 7 zeros.
void MemoryHost::write_sparse_file(const std::string& path, std::string_view head,
                                   uint64_t length) {
  write_file(path, head);
  find(path)->sparse_length = length;
}

// The target's text is the link's data, kept as given and not looked up, so a link may lead to
// nothing.
void MemoryHost::make_link(const std::string& path, const std::string& target) {
  make_folders(memory::parent_of(path));
  NodePointer node = new_node(Node::LINK);
  node->data.assign(target.data(), target.size());
  nodes_.insert_or_assign(Key(path.data(), path.size(), &arena_), node);
}

// Both names hold the same node, so a write through one shows in the other. Where nothing has the
// existing name, nothing is made.
void MemoryHost::make_hard_link(const std::string& path, const std::string& existing) {
  const auto found = nodes_.find(Key(existing.data(), existing.size(), &arena_));
  if (found != nodes_.end()) {
    make_folders(memory::parent_of(path));
    NodePointer node = found->second;
    nodes_.insert_or_assign(Key(path.data(), path.size(), &arena_), node);
  }
}

// The copy is a node of its own with the same bytes, unlike a hard link. Marking both files makes
// write_at charge room for bytes written over on either one, as the first to change needs blocks
// of its own.
void MemoryHost::make_shared_copy(const std::string& path, const std::string& existing) {
  Node* original = find(existing);
  if (original != nullptr && original->type == Node::FILE) {
    write_file(path, original->data);
    Node* copy = find(path);
    copy->sparse_length = original->sparse_length;
    copy->shares_blocks = true;
    original->shares_blocks = true;
  }
}

void MemoryHost::make_special(const std::string& path) {
  make_folders(memory::parent_of(path));
  nodes_.insert_or_assign(Key(path.data(), path.size(), &arena_), new_node(Node::SPECIAL));
}

// An unreadable file makes open_input report FAILED instead of ABSENT; one that is not writable is
// refused by open_output and is READ_ONLY_FILE to kind_of.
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

// The entries are all taken out before any is put back, so the walk cannot meet a name it has just
// made. The nodes themselves move, so open files and folders go with them.
void MemoryHost::move_tree(const std::string& from, const std::string& to) {
  make_folders(memory::parent_of(to));
  std::vector<std::pair<std::string, NodePointer>> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    const std::string_view key = it->first;
    // The test for a slash keeps out names that only begin alike: moving "a" takes "a" and "a/b"
    // but not "ab".
    if (key == from || (key.size() > from.size() && key.substr(0, from.size()) == from &&
                        key[from.size()] == '/')) {
      moved.emplace_back(to + std::string(key.substr(from.size())), it->second);
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, node] : moved) {
    // A folder's node holds its own path as data, which list_folder uses as its prefix; a stale
    // path would list the old place.
    if (node->type == Node::DIRECTORY) {
      node->data.assign(key.data(), key.size());
    }
    nodes_.insert_or_assign(Key(key.data(), key.size(), &arena_), node);
  }
}

// The kinds are told apart in the text: a folder's name ends in a slash and a link's contents
// begin with an arrow, so one comparison of maps checks both names and kinds.
std::map<std::string, std::string> MemoryHost::files() const {
  std::map<std::string, std::string> found;
  for (const auto& [key, node] : nodes_) {
    // The empty key is the top folder, which has no name to show.
    if (key.empty()) {
      continue;
    }
    const std::string path(key.data(), key.size());
    const std::string data(node->data.data(), node->data.size());
    switch (node->type) {
      case Node::FILE:
        // A sparse file's zeros too: what it holds, however it holds it.
        found[path] = data + std::string(node->length() - node->data.size(), '\0');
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

// The views point into the host's own storage, without a copy. A sparse file shows only its stored
// bytes here, without the zeros that files() adds.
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

bool MemoryHost::file_at(const std::string& path, std::string_view* contents) const {
  const Node* node = node_at(path, true);
  if (node == nullptr || node->type != Node::FILE) {
    return false;
  }
  *contents = node->data;
  return true;
}

uint64_t MemoryHost::length_of(const std::string& path) const {
  const Node* node = node_at(path, true);
  return node == nullptr || node->type != Node::FILE ? 0 : node->length();
}

// With found null, a missing file and an empty one look the same: both give an empty string.
std::string MemoryHost::read_file(const std::string& path, bool* found) const {
  std::string_view contents;
  const bool is_file = file_at(path, &contents);
  if (found != nullptr) {
    *found = is_file;
  }
  // A sparse file's zeros too.
  const Node* node = is_file ? node_at(path, true) : nullptr;
  const uint64_t zeros = node != nullptr ? node->length() - contents.size() : 0;
  return std::string(contents) + std::string(zeros, '\0');
}

bool MemoryHost::writable(const std::string& path) const {
  const Node* node = node_at(path, true);
  return node != nullptr && node->writable;
}

std::pair<uint32_t, uint32_t> MemoryHost::owner_of(const std::string& path) const {
  const Node* node = node_at(path, false);
  return node == nullptr ? std::make_pair(UINT32_MAX, UINT32_MAX)
                         : std::make_pair(node->uid, node->gid);
}

// Nodes are compared, not names: two hard links are the same, a link and its target are not. The
// null test keeps two missing names from counting as the same.
bool MemoryHost::same_node(const std::string& path, const std::string& other) const {
  const Node* node = node_at(path, false);
  return node != nullptr && node == node_at(other, false);
}

// close() empties an entry but leaves its slot in place, so the slots still holding a node are
// counted, not the size of the table.
size_t MemoryHost::open_files() const {
  return static_cast<size_t>(
      std::count_if(open_.begin(), open_.end(), [](const OpenEntry& e) { return e.node; }));
}

size_t MemoryHost::open_folders() const {
  return static_cast<size_t>(
      std::count_if(folders_.begin(), folders_.end(), [](const NodePointer& f) { return f; }));
}
