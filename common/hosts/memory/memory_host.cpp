#include "common/hosts/memory/memory_host.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

// The most links followed while resolving one path, as on POSIX systems.
constexpr int MAX_LINKS = 40;

std::vector<std::string> components_of(const std::string& path) {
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

std::string parent_of(const std::string& key) {
  const size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

}  // namespace

struct MemoryHost::Node {
  enum class Type { FILE, DIRECTORY, LINK, SPECIAL };
  Type type = Type::FILE;
  std::string data;  // a file's contents, or a link's target
  bool readable = true;
  bool writable = true;
};

struct MemoryHost::OpenEntry {
  std::shared_ptr<Node> node;  // null once closed
  bool writable = false;
};

MemoryHost::MemoryHost() {
  auto root = std::make_shared<Node>();
  root->type = Node::Type::DIRECTORY;
  nodes_[""] = root;
}

MemoryHost::~MemoryHost() = default;

void MemoryHost::make_directory_tree(const std::string& path) {
  std::string key;
  for (const std::string& part : components_of(path)) {
    key = key.empty() ? part : key + "/" + part;
    if (nodes_.count(key) == 0) {
      auto node = std::make_shared<Node>();
      node->type = Node::Type::DIRECTORY;
      nodes_[key] = node;
    }
  }
}

void MemoryHost::write_file(const std::string& path, const std::string& contents) {
  make_directory_tree(parent_of(path));
  auto node = std::make_shared<Node>();
  node->data = contents;
  nodes_[path] = node;
}

void MemoryHost::make_link(const std::string& path, const std::string& target) {
  make_directory_tree(parent_of(path));
  auto node = std::make_shared<Node>();
  node->type = Node::Type::LINK;
  node->data = target;
  nodes_[path] = node;
}

void MemoryHost::make_special(const std::string& path) {
  make_directory_tree(parent_of(path));
  auto node = std::make_shared<Node>();
  node->type = Node::Type::SPECIAL;
  nodes_[path] = node;
}

void MemoryHost::set_mode(const std::string& path, bool readable, bool writable) {
  Node* node = find(path);
  if (node != nullptr) {
    node->readable = readable;
    node->writable = writable;
  }
}

std::map<std::string, std::string> MemoryHost::files() const {
  std::map<std::string, std::string> found;
  for (const auto& [key, node] : nodes_) {
    if (key.empty()) {
      continue;
    }
    switch (node->type) {
      case Node::Type::FILE:
        found[key] = node->data;
        break;
      case Node::Type::DIRECTORY:
        found[key + "/"] = "";
        break;
      case Node::Type::LINK:
        found[key] = "-> " + node->data;
        break;
      case Node::Type::SPECIAL:
        found[key] = "special";
        break;
    }
  }
  return found;
}

std::string MemoryHost::read_file(const std::string& path, bool* found) const {
  std::string key;
  const Node* node = resolve(path, true, &key) ? find(key) : nullptr;
  const bool is_file = node != nullptr && node->type == Node::Type::FILE;
  if (found != nullptr) {
    *found = is_file;
  }
  return is_file ? node->data : std::string();
}

bool MemoryHost::writable(const std::string& path) const {
  std::string key;
  const Node* node = resolve(path, true, &key) ? find(key) : nullptr;
  return node != nullptr && node->writable;
}

size_t MemoryHost::open_files() const {
  return static_cast<size_t>(
      std::count_if(open_.begin(), open_.end(), [](const OpenEntry& e) { return e.node; }));
}

void MemoryHost::set_fault(uint64_t operation, Fault fault) {
  fault_at_ = operation;
  fault_ = fault;
}

void MemoryHost::start_run() {
  operations_ = 0;
  faulted_ = false;
  output_.clear();
}

bool MemoryHost::next_operation_fails() {
  ++operations_;
  faulted_ = operations_ == fault_at_;
  return faulted_ && fault_ == Fault::FAIL;
}

uint32_t MemoryHost::moved(uint32_t size) {
  const bool short_now = always_short_ || (faulted_ && fault_ == Fault::SHORT);
  return short_now && size > 1 ? size / 2 : size;
}

bool MemoryHost::resolve(const std::string& path, bool follow_last, std::string* key) const {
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
    if (node != nullptr && node->type == Node::Type::LINK && (!last || follow_last)) {
      if (++links > MAX_LINKS) {
        return false;
      }
      if (!node->data.empty() && node->data[0] == '/') {
        done.clear();
      }
      const std::vector<std::string> target = components_of(node->data);
      pending.insert(pending.begin(), target.begin(), target.end());
      continue;
    }
    if (!last && (node == nullptr || node->type != Node::Type::DIRECTORY)) {
      return false;
    }
    done.push_back(part);
  }
  key->clear();
  for (const std::string& d : done) {
    *key += key->empty() ? d : "/" + d;
  }
  return true;
}

MemoryHost::Node* MemoryHost::find(const std::string& key) const {
  const auto found = nodes_.find(key);
  return found == nodes_.end() ? nullptr : found->second.get();
}

bool MemoryHost::parent_is_directory(const std::string& key) const {
  const Node* parent = find(parent_of(key));
  return parent != nullptr && parent->type == Node::Type::DIRECTORY;
}

HostFile MemoryHost::open_node(const std::shared_ptr<Node>& node, bool writable) {
  open_.push_back(OpenEntry{node, writable});
  return static_cast<HostFile>(open_.size() - 1);
}

MemoryHost::OpenEntry* MemoryHost::entry_of(HostFile file) {
  if (file < 0 || static_cast<size_t>(file) >= open_.size() || !open_[file].node) {
    return nullptr;
  }
  return &open_[file];
}

void MemoryHost::write_standard_output(const char* bytes, size_t size) {
  output_.append(bytes, size);
}

HostFile MemoryHost::open_input(const char* path) {
  if (next_operation_fails()) {
    return NO_FILE;
  }
  std::string key;
  if (!resolve(path, true, &key)) {
    return NO_FILE;
  }
  const auto found = nodes_.find(key);
  if (found == nodes_.end() || found->second->type != Node::Type::FILE ||
      !found->second->readable) {
    return NO_FILE;
  }
  return open_node(found->second, false);
}

HostFile MemoryHost::create_new(const char* path, Creation* result) {
  *result = Creation::FAILED;
  if (next_operation_fails()) {
    return NO_FILE;
  }
  std::string key;
  if (!resolve(path, false, &key) || key.empty() || !parent_is_directory(key)) {
    return NO_FILE;
  }
  if (nodes_.count(key) != 0) {
    *result = Creation::TAKEN;
    return NO_FILE;
  }
  auto node = std::make_shared<Node>();
  nodes_[key] = node;
  *result = Creation::CREATED;
  return open_node(node, true);
}

HostFile MemoryHost::create_temporary(PathBuffer* path) {
  if (next_operation_fails()) {
    return NO_FILE;
  }
  for (;;) {
    const std::string name =
        std::string(path->c_str()) + ".gathr-" + std::to_string(++temporaries_);
    std::string key;
    if (!resolve(name, false, &key) || !parent_is_directory(key)) {
      return NO_FILE;
    }
    if (nodes_.count(key) != 0) {
      continue;
    }
    if (!path->assign(name.c_str())) {
      return NO_FILE;
    }
    auto node = std::make_shared<Node>();
    nodes_[key] = node;
    return open_node(node, true);
  }
}

int32_t MemoryHost::read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) {
  if (next_operation_fails()) {
    return -1;
  }
  const OpenEntry* entry = entry_of(file);
  if (entry == nullptr) {
    return -1;
  }
  const std::string& data = entry->node->data;
  if (position >= data.size()) {
    return 0;
  }
  const size_t count = std::min<uint64_t>(moved(size), data.size() - position);
  std::memcpy(buffer, data.data() + position, count);
  return static_cast<int32_t>(count);
}

int32_t MemoryHost::write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) {
  if (next_operation_fails()) {
    return -1;
  }
  const OpenEntry* entry = entry_of(file);
  if (entry == nullptr || !entry->writable) {
    return -1;
  }
  std::string& data = entry->node->data;
  const uint32_t count = moved(size);
  if (data.size() < position + count) {
    data.resize(position + count, '\0');
  }
  data.replace(position, count, static_cast<const char*>(buffer), count);
  return static_cast<int32_t>(count);
}

bool MemoryHost::length_of(HostFile file, uint64_t* length) {
  if (next_operation_fails()) {
    return false;
  }
  const OpenEntry* entry = entry_of(file);
  if (entry == nullptr) {
    return false;
  }
  *length = entry->node->data.size();
  return true;
}

bool MemoryHost::close(HostFile file) {
  // Like POSIX close, a failed close still releases the file.
  const bool failed = next_operation_fails();
  OpenEntry* entry = entry_of(file);
  if (entry == nullptr) {
    return false;
  }
  entry->node.reset();
  return !failed;
}

PathKind MemoryHost::kind_of(const char* path) {
  if (next_operation_fails()) {
    return PathKind::OTHER;
  }
  std::string key;
  if (!resolve(path, false, &key)) {
    return PathKind::NOTHING;
  }
  const Node* node = find(key);
  if (node == nullptr) {
    return PathKind::NOTHING;
  }
  switch (node->type) {
    case Node::Type::FILE:
      return node->writable ? PathKind::FILE : PathKind::READ_ONLY_FILE;
    case Node::Type::DIRECTORY:
      return PathKind::DIRECTORY;
    case Node::Type::LINK:
      return PathKind::LINK;
    case Node::Type::SPECIAL:
      return PathKind::OTHER;
  }
  return PathKind::OTHER;
}

bool MemoryHost::read_link(const char* path, PathBuffer* target) {
  if (next_operation_fails()) {
    return false;
  }
  std::string key;
  const Node* node = resolve(path, false, &key) ? find(key) : nullptr;
  return node != nullptr && node->type == Node::Type::LINK && target->assign(node->data.c_str());
}

bool MemoryHost::remove(const char* path) {
  if (next_operation_fails()) {
    return false;
  }
  std::string key;
  if (!resolve(path, false, &key)) {
    return false;
  }
  const auto found = nodes_.find(key);
  if (found == nodes_.end() || found->second->type == Node::Type::DIRECTORY) {
    return false;
  }
  nodes_.erase(found);
  return true;
}

bool MemoryHost::make_directory(const char* path) {
  if (next_operation_fails()) {
    return false;
  }
  std::string key;
  if (!resolve(path, false, &key) || key.empty() || nodes_.count(key) != 0 ||
      !parent_is_directory(key)) {
    return false;
  }
  auto node = std::make_shared<Node>();
  node->type = Node::Type::DIRECTORY;
  nodes_[key] = node;
  return true;
}

bool MemoryHost::is_usable_directory(const char* path) {
  if (next_operation_fails()) {
    return false;
  }
  std::string key;
  const Node* node = resolve(path, true, &key) ? find(key) : nullptr;
  return node != nullptr && node->type == Node::Type::DIRECTORY;
}

bool MemoryHost::replace(const char* from, const char* to) {
  if (next_operation_fails()) {
    return false;
  }
  std::string from_key;
  std::string to_key;
  if (!resolve(from, false, &from_key) || !resolve(to, false, &to_key) ||
      !parent_is_directory(to_key)) {
    return false;
  }
  const auto source = nodes_.find(from_key);
  const Node* target = find(to_key);
  if (source == nodes_.end() || source->second->type == Node::Type::DIRECTORY ||
      (target != nullptr && target->type == Node::Type::DIRECTORY)) {
    return false;
  }
  std::shared_ptr<Node> node = source->second;
  nodes_.erase(source);
  nodes_[to_key] = node;
  return true;
}

void MemoryHost::set_owner_read_write(const char* path) {
  if (next_operation_fails()) {
    return;
  }
  std::string key;
  Node* node = resolve(path, false, &key) ? find(key) : nullptr;
  if (node != nullptr && node->type == Node::Type::FILE) {
    node->readable = true;
    node->writable = true;
  }
}
