// Files and folders: opened, created, read, written, cut and grown,
// shared, replaced.
#include <algorithm>
#include <cstring>

#include "hosts/memory/memory_host.h"
#include "hosts/memory/node.h"

// The reason is set ahead of each step that can fail: FAILED for the operation itself, ABSENT for
// the lookup, FAILED again for a file that may not be read. It means something only when NO_FILE
// is returned.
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

// The last link is not followed, so a link of that name counts as TAKEN even when it leads
// nowhere. Every other refusal is FAILED, and the caller can tell a name in use from a folder that
// takes none.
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
  // on_disk counts the bytes a sync has put on the disk. At zero, writing over this file's own
  // fresh bytes takes no more room on a copy-on-write disk.
  node->on_disk = 0;
  if (guarded) {
    // An interruption looks to leftover_ for the unfinished file, so node and key are both kept.
    leftover_ = node;
    leftover_key_ = key;
  }
  // Noted before the key is moved into the map on the next line.
  note(DiskChange::Kind::NAME, key, node.get());
  nodes_.emplace(std::move(key), node);
  *result = Creation::CREATED;
  return open_node(node, true);
}

// Numbers are tried until one is free: with the counter at 4 the first name ends in 5, and if that
// is taken the next ends in 6. start_run leaves the counter alone, so a later run does not begin
// again at 1. The whole search counts as one operation.
HostFile MemoryHost::create_temporary(HostFolder folder, PathBuffer* name) {
  // This path is only for the count and the hook; the loop makes its own afterwards, so a folder
  // moved by the hook is found where it now is.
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

// Returns the bytes read, 0 at or past the end, and -1 on failure. A short read is no error: the
// caller has to ask again for the rest.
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
  const size_t count = std::min<uint64_t>(moved(size), node.length() - position);
  // The part past the stored bytes is a hole and reads as zeros. With 10 bytes stored and a length
  // of 20, reading 8 at position 6 copies 4 and clears 4.
  const size_t stored =
      position >= node.data.size() ? 0 : std::min<uint64_t>(count, node.data.size() - position);
  std::memcpy(buffer, node.data.data() + position, stored);
  std::memset(static_cast<char*>(buffer) + stored, 0, count - stored);
  return static_cast<int32_t>(count);
}

// May write less than asked, as moved() halves the size under a SHORT fault; the count returned is
// what landed. A size of 1 is not halved, so a caller that loops still gets to the end.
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
  // Such a disk leaves no gap: a write at 100 into a file of 60 bytes lands at 60.
  if (fat_of_dosbox_ && position > entry->node->length()) {
    position = entry->node->length();
  }
  // A block of zeros past the stored bytes only lengthens the file. Comparing the buffer with
  // itself one byte on, once its first byte is zero, proves all of them zero. This way returns
  // before take_room, so it is open only when room has no limit.
  if (zeros_as_holes_ && room_ == UINT64_MAX && !copy_on_write_ && !entry->node->shares_blocks &&
      position >= data.size() && count > 0 && static_cast<const char*>(buffer)[0] == '\0' &&
      std::memcmp(buffer, static_cast<const char*>(buffer) + 1, count - 1) == 0) {
    entry->written = true;
    ++entry->node->version;
    entry->node->sparse_length = std::max(entry->node->sparse_length, position + count);
    return static_cast<int32_t>(count);
  }
  // New bytes take room (a hole's too); on a copy-on-write disk, bytes on
  // the disk written over do too, and so do bytes of blocks shared.
  const uint64_t end = position + count;
  // With 100 bytes stored, writing 50 at 80 ends at 130 and grows by 30. Writing 50 at 120 counts
  // 50: the gap before it is not charged.
  const uint64_t grown = end > data.size() ? end - std::max<uint64_t>(data.size(), position) : 0;
  // sync sets on_disk to the whole length, holes included, while only stored bytes can be written
  // over; hence the smaller of the two.
  const uint64_t on_disk = std::min<uint64_t>(entry->node->on_disk, data.size());
  const bool copied = copy_on_write_ || entry->node->shares_blocks;
  // With 90 bytes on the disk, those 50 bytes at 80 write over 10, which with the 30 grown makes
  // 40 to take.
  const uint64_t over =
      copied && position < on_disk ? std::min<uint64_t>(end, on_disk) - position : 0;
  // Room is asked for before anything changes, so a refused write leaves the file and its version
  // as they were.
  if (!take_room(grown + over)) {
    return -1;
  }
  entry->written = true;
  ++entry->node->version;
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
  // From here on these bytes count as on the disk, and writing over them on a copy-on-write disk
  // takes room for a copy.
  entry->node->on_disk = entry->node->length();
  note(DiskChange::Kind::SYNC, "", entry->node.get());
  return true;
}

// Takes room ahead of the writes for a file of the given size that is to have the given length. It
// never shortens the file: with length below size, growth is 0 and only the part kept is charged.
Room MemoryHost::reserve(HostFile file, uint64_t size, uint64_t length) {
  // Counted before the tests below, so the operation keeps its number even where nothing can be
  // reserved. There CANNOT_RESERVE wins over a fault.
  const bool fails = next_operation_fails("reserve");
  OpenEntry* entry = entry_of(file);
  if (interrupted_ || entry == nullptr || !entry->writable || copy_on_write_ || !reserves_) {
    return Room::CANNOT_RESERVE;
  }
  Node& node = *entry->node;
  const uint64_t growth = length > size ? length - size : 0;
  if (fails) {
    // Refused part way, as a disk that fills while zeros are written: half
    // of what the file grows by taken (a sparse file, whose holes are
    // filled first, grows by none).
    if (growth / 2 > 0 && node.sparse_length == 0 && take_room(growth / 2)) {
      // For size 100 and length 160 the file is left at 130, so a caller that is refused may find
      // the file longer than before.
      set_length(entry, size + growth / 2);
    }
    return Room::REFUSED;
  }
  // What it keeps takes room where it is a hole, and where its blocks are
  // shared, for a copy of its own; what it grows by takes room too.
  const uint64_t kept = std::min(size, length);
  const uint64_t stored = std::min<uint64_t>(kept, node.data.size());
  // With size 100, length 150 and 40 bytes stored in shared blocks that are on the disk, holes are
  // 60, shared 40 and growth 50: 150 to take.
  const uint64_t holes = kept - stored;
  const uint64_t shared = node.shares_blocks ? std::min<uint64_t>(stored, node.on_disk) : 0;
  if (!take_room(holes + shared + growth)) {
    return Room::REFUSED;
  }
  // The copy has been paid for, so write_at must not charge for these blocks a second time.
  if (kept > 0) {
    node.shares_blocks = false;
  }
  // The holes become stored zeros; write_at goes by the stored size and then finds their room
  // already taken.
  if (holes > 0) {
    node.data.resize(kept, '\0');
  }
  if (growth > 0) {
    set_length(entry, length);
  }
  return Room::RESERVED;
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
  // Reckoned from the old length, so it has to come before set_length. Cutting 100 bytes to 60
  // gives back 40.
  give_room(node.length() - length);
  set_length(entry, length);
  return true;
}

// Shortens or lengthens, and leaves every byte up to the new length stored: holes become real
// zeros. It does not touch the room; reserve takes it and cut gives it back before calling.
void MemoryHost::set_length(OpenEntry* entry, uint64_t length) {
  Node& node = *entry->node;
  entry->written = true;
  ++node.version;
  node.data.resize(length, '\0');
  node.sparse_length = 0;
  note(DiskChange::Kind::LENGTH, "", &node, length);
}

// NOT_MADE leaves the file as it was. The source must hold at least the length asked for, and the
// disk must be copy-on-write or have reflinks.
Change MemoryHost::share(HostFile file, HostFile from, uint64_t length) {
  if (next_operation_fails("share")) {
    return Change::NOT_MADE;
  }
  OpenEntry* entry = entry_of(file);
  OpenEntry* source = entry_of(from);
  if (!(copy_on_write_ || reflinks_) || !blocks_shared_ || entry == nullptr || !entry->writable ||
      source == nullptr || source->node->length() < length) {
    return Change::NOT_MADE;
  }
  // The blocks are shared: no room is taken, and what the file held is free.
  Node& node = *entry->node;
  give_room(node.data.size());
  source->node->shares_blocks = true;
  entry->written = true;
  ++node.version;
  // Only stored bytes can be copied; the resize makes up the source's holes. A source with 40
  // bytes stored, shared for 100, gives 40 bytes and 60 zeros.
  node.data.assign(source->node->data.data(),
                   std::min<uint64_t>(length, source->node->data.size()));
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

bool MemoryHost::close(HostFile file) {
  // As with POSIX close, a failed close still releases the file.
  const bool failed = next_operation_fails("close");
  OpenEntry* entry = entry_of(file);
  if (entry == nullptr) {
    return false;
  }
  // Every operation after an interruption reports failure, so without this test closing the files
  // afterwards would empty those that were written.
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
      // A file of 10 bytes ends up with 9 and the close still returns true, so only a later look
      // at the file can show the loss.
      data.pop_back();
      ++entry->node->version;
      note(DiskChange::Kind::LENGTH, "", entry->node.get(), data.size());
    }
  }
  // The slot stays in the table with no node, which is how open_files() knows it as closed.
  entry->node.reset();
  return !failed;
}

// The handle holds the folder's node, not the path it was opened by, so it still leads to the
// folder after move_tree.
HostFolder MemoryHost::open_folder(const char* path) {
  if (next_operation_fails("open_folder", path)) {
    return NO_FOLDER;
  }
  Key key(&arena_);
  const Entry* entry = resolve(path, true, &key) ? locate(key) : nullptr;
  return entry != nullptr && entry->second->type == Node::DIRECTORY ? hold_folder(entry->second)
                                                                    : NO_FOLDER;
}

void MemoryHost::close_folder(HostFolder folder) {
  if (folder >= 0 && static_cast<size_t>(folder) < folders_.size()) {
    folders_[folder].reset();
  }
}

// Makes one level only: the parent must be there already. Whatever has the name refuses it, even a
// link that leads nowhere, since the last link is not followed.
bool MemoryHost::make_directory(const char* path) {
  if (next_operation_fails("make_directory", path)) {
    return false;
  }
  Key key(&arena_);
  if (!resolve(path, false, &key) || key.empty() || find(key) != nullptr ||
      !parent_is_directory(key)) {
    return false;
  }
  NodePointer node = new_directory(key);
  note(DiskChange::Kind::FOLDER, key, node.get());
  nodes_.emplace(std::move(key), node);
  return true;
}

// Returns false before any visit, so a caller never gets part of a list. Each name passed to visit
// lasts only for that call.
bool MemoryHost::list_folder(HostFolder folder,
                             void (*visit)(void* context, const char* name, Listed what),
                             void* context) {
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
    // Only direct children pass: for folder "a", "a/b" does, "a/b/c" has a further slash and "ab"
    // lacks the prefix. At the top the prefix is empty, and the top's own empty key is left out.
    if (!entry.empty() && entry.substr(0, prefix.size()) == prefix &&
        entry.find('/', prefix.size()) == std::string_view::npos) {
      // A link's target is not looked at here, so it is UNKNOWN and the caller has to find out
      // what it leads to.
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

// A failed operation gives OTHER, not NOTHING, so that a failure is not taken for a free name. A
// link is reported as itself.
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
  // A link is removed itself, not what it leads to, and folders are refused. With
  // open_files_pinned_, a file still open cannot lose its name.
  if (entry == nullptr || entry->second->type == Node::DIRECTORY ||
      !folder_gives_names(entry->first) || (open_files_pinned_ && held_open(entry->second.get()))) {
    return false;
  }
  erase(entry);
  return true;
}

bool MemoryHost::remove_created(HostFolder folder, const char* name) {
  return remove(folder, name);
}

// Needs no right to read: an unreadable file is found here though open_input refuses it. The stamp
// may be null when only the file's presence matters.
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
    // The entry's own key is used from here on, so name and shown spell the file as it is stored.
    key = entry->first;
    file = open_node(node, true);
  } else {
    if (!folder_takes_names(key)) {
      return false;
    }
    NodePointer node = new_node(Node::FILE);
    node->on_disk = 0;
    note(DiskChange::Kind::NAME, key, node.get());
    nodes_.emplace(key, node);
    file = open_node(node, true);
  }
  const std::string_view last = memory::last_of(key);
  if (!name->assign(last.data(), last.size()) || !shown->assign(key.c_str())) {
    // Lets go of the file just opened, so a refused call leaves none open that the caller has no
    // handle for.
    open_[file].node.reset();
    return false;
  }
  output->file = file;
  // Links were followed in the key, so this is the folder the file is really in, which may not be
  // the one written in path.
  output->folder = hold_folder(locate(memory::parent_of(key))->second);
  return true;
}

// Tells whether the name still stands for the open file: false once another file has replaced it,
// and false for a link to it, as the link's own node is compared.
bool MemoryHost::names_file(HostFolder folder, const char* name, HostFile file) {
  if (!begin("names_file", folder, name)) {
    return false;
  }
  const Node* node = node_here(false);
  const OpenEntry* entry = entry_of(file);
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
  // Nothing to change is a success even for a user who could not have made the change.
  if (node.uid == old.uid && node.gid == old.gid) {
    return true;
  }
  // As chown allows: root anything; an owner only a group of their own.
  const bool in_group = old.gid == user_.gid || std::find(user_.groups.begin(), user_.groups.end(),
                                                          old.gid) != user_.groups.end();
  // User 1000, a member of group 50, may pass their own file to 1000:50, but not to 1001:50.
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
  // Names share a node when they are hard links, so entries with this node are counted: 2 after
  // one make_hard_link, 0 for an open file whose name was removed.
  return static_cast<uint32_t>(std::count_if(
      nodes_.begin(), nodes_.end(), [&](const auto& e) { return e.second == entry->node; }));
}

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
      // The hook may have moved the folder during the operation, so path and key are made again
      // before anything is removed.
      if (path_in(folder, to) && resolve(path_, false, &to_key)) {
        remove_if(to_key, find(to_key));
        removed = true;
        // From here on the file to rename is the only one: an interruption
        // leaves it.
        leftover_.reset();
      }
    }
  }
  // FAILED_LOST tells the caller that what had the new name is already gone, so the file still
  // under the old name must be kept.
  const Renaming failed = removed ? Renaming::FAILED_LOST : Renaming::FAILED;
  path_in(folder, to);
  // Both names go through the one buffer path_, so the new name has to be resolved before path_in
  // puts the old one there.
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
  if (target != nullptr) {
    // Where the stored name is spelled otherwise than the one asked for, its own key makes the
    // insertion replace that entry instead of adding a second.
    to_key = target->first;
  }
  // These hold both nodes, since the erase and the insertion below do away with the entries source
  // and target point to.
  NodePointer node = source->second;
  const NodePointer replaced = target != nullptr ? target->second : nullptr;
  note(DiskChange::Kind::RENAME, source->first, node.get(), 0, to_key);
  nodes_.erase(nodes_.find(source->first));
  nodes_.insert_or_assign(std::move(to_key), node);
  // Room comes back only with the file's last name. If another hard link remains, or both names
  // were the same file, the bytes are still in use; shared blocks give nothing back either.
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
  // A folder's data is its path, and START_FOLDER is noted by the empty key instead of being
  // looked up in folders_.
  note(DiskChange::Kind::SYNC_FOLDER,
       folder == START_FOLDER ? std::string_view() : folders_[folder]->data, nullptr);
  return true;
}

// As with chmod, only root or the file's owner may do this. Nothing is returned, so a caller
// cannot tell from here whether the mode changed.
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
