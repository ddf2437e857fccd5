// How a path is taken, and followed through folders and links to the
// node it names.
#include <cstring>
#include <deque>

#include "hosts/memory/memory_host.h"
#include "hosts/memory/node.h"

namespace {

// The most links followed while resolving one path, as on POSIX systems.
constexpr int MAX_LINKS = 40;

// The longest path the host takes, as on POSIX systems.
constexpr size_t PATH_MAX_BYTES = 4095;

// Only ASCII capitals are folded; bytes of other characters pass unchanged, so É and é stay
// different names.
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

}  // namespace

// "/a//b/" gives a and b, while "/" and "" give nothing. "." and ".." are kept, for the caller to
// act on.
std::vector<std::string> memory::components_of(std::string_view path) {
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
  // The last component has no slash after it, so the loop has not stored it.
  if (!part.empty()) {
    parts.push_back(part);
  }
  return parts;
}

bool MemoryHost::system_name(const char* path, PathBuffer* named) {
  const auto found = system_names_.find(path);
  return named->assign(found == system_names_.end() ? path : found->second.c_str());
}

// A path of 4095 bytes is taken and one of 4096 refused; the other two arguments play no part.
bool MemoryHost::takes_path(const char* path, size_t, size_t) {
  return std::strlen(path) <= PATH_MAX_BYTES;
}

// Leaves in path_ and held_length_ what resolve_here reads: name "c" in the folder "a/b" gives
// "a/b/c" and 3, the part that needs no lookup.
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
  // The root's key is empty: a slash here would begin the path with one, and no key begins so.
  if (!path_.empty()) {
    path_ += '/';
  }
  path_.append(name);
  return true;
}

// Succeeds even where nothing has the last name, so that a caller can make it under key. It fails
// where an earlier component is missing or no folder, and key may then hold only the part walked.
bool MemoryHost::resolve(std::string_view path, bool follow_last, Key* key, size_t held) const {
  last_found_ = false;
  // Most paths are one name in a held folder: the path is the key.
  const std::string_view name = path.substr(held == 0 ? 0 : held + 1);
  // A slash, "." or ".." in the name would make the path differ from its key, so those take the
  // walk below.
  if ((held == 0 || path[held] == '/') && !name.empty() &&
      name.find('/') == std::string_view::npos && name != "." && name != "..") {
    key->assign(path.data(), path.size());
    const Entry* entry = locate(*key);
    if (follow_last && entry != nullptr && entry->second->type == Node::LINK) {
      return resolve_through_links(path, follow_last, key);
    }
    // Null is stored too: last_found_ says that the lookup was made, not that it found a node.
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
    // Only slashes may follow the last component, so b is last in "a/b//".
    const bool last = path.find_first_not_of('/', end) == std::string_view::npos;
    at = end;
    if (part == ".") {
      continue;
    }
    if (part == "..") {
      // From "a/b" this leaves "a", from "a" the root's "", and at the root it changes nothing.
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

// Saves a second lookup, but only right after the resolve that gave key: another resolve, or a
// change to nodes_, makes last_entry_ wrong for it.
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

// Walks again from the start, with pending holding the components still to take and done those of
// the real folders reached. A ".." after a link therefore leaves the folder the link led to, not
// the one holding the link.
bool MemoryHost::resolve_through_links(std::string_view path, bool follow_last, Key* key) const {
  std::deque<std::string> pending;
  for (const std::string& part : memory::components_of(path)) {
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
      // The count ends a loop, such as a link to itself: 40 links are followed, and the 41st fails
      // the path.
      if (++links > MAX_LINKS) {
        return false;
      }
      // An absolute target starts again at the root; a relative one goes on from the link's
      // folder, which done still names.
      if (!node->data.empty() && node->data[0] == '/') {
        done.clear();
      }
      const std::vector<std::string> target = memory::components_of(node->data);
      // The target goes before what is left: in "l/x", where l leads to "d/e", pending becomes d,
      // e, x. Links within the target are followed in their turn.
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

// The exact spelling wins. Only when it is missing does a case-insensitive host scan all the
// nodes, and the entry returned then has the stored spelling, which may differ from key.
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
