// A host whose file system lives in memory, for tests and fuzzing: a tree of
// files, folders, links and special files that behaves like a POSIX one
// (owners, hard links and folders held open included), and that can fail any
// one of its operations on demand, cut a read or write short, lose the end of
// a file as it is closed, or be interrupted as a signal would end the
// program. A failed close of a file being written loses what was written.
// Its own bookkeeping lives in an arena that the next host reuses, so that a
// fuzzer making a host per run spends little on it. Every call of the Host
// interface but the console, the constants, system_name, close_folder,
// keep_if_interrupted, hold_interrupts and release_interrupts is an
// operation, counted from 1 in each run.
// Its class spans the files of this folder, one concept each: tree.cpp (the
// nodes, their keys, the arena, the room on the disk and the journal),
// building.cpp (what a test makes and looks at), names.cpp (how a path is
// taken and followed), files.cpp (the Host interface's files and folders),
// faults.cpp (operations counted and made to misbehave), guard.cpp (what an
// interruption removes) and console.cpp (standard output); node.h holds what
// they share that no test sees.
#ifndef ICONTOOLS_HOSTS_MEMORY_MEMORY_HOST_H_
#define ICONTOOLS_HOSTS_MEMORY_MEMORY_HOST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/host.h"
#include "core/names.h"

class MemoryHost final : public Host {
 public:
  // What an operation chosen to misbehave does.
  enum class Fault {
    FAIL,       // it fails as the system call would (a read or write returns -1)
    SHORT,      // a read or write moves half the bytes asked (at least one)
    LOSE_TAIL,  // a close of a file being written succeeds, but the file keeps
                // one byte less, as a full disk can make it
    INTERRUPT,  // a signal ends the program before the operation: the host
                // removes the guarded file, and from then on every operation
                // fails and changes nothing; while interrupts are held, the
                // operation goes on and the signal acts at their release
  };

  // A user, as owners and the program's user are given.
  struct User {
    uint32_t uid = 1000;
    uint32_t gid = 1000;
    std::vector<uint32_t> groups;  // supplementary groups
  };

  MemoryHost();
  ~MemoryHost();
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  // Building the file system; paths are '/'-separated, relative to the root,
  // which is the working directory. Missing parent folders are made. What
  // is made belongs to the program's user at the time.
  void write_file(const std::string& path, std::string_view contents);
  // Replaces the contents of the file at path in place, as `cat >` does: a
  // file open for reading sees the new contents.
  void rewrite_file(const std::string& path, std::string_view contents);
  // A file of length bytes that starts with head and holds zeros after it,
  // as a sparse file does; it takes no more memory than head.
  void write_sparse_file(const std::string& path, std::string_view head, uint64_t length);
  void make_directory_tree(const std::string& path);
  void make_link(const std::string& path, const std::string& target);
  // A second name for the file at existing.
  void make_hard_link(const std::string& path, const std::string& existing);
  // A FIFO or device: something that is neither file, folder nor link.
  void make_special(const std::string& path);
  // Whether the file at path may be read and written, as its mode says; for
  // a folder, whether names may be made, renamed and removed in it.
  void set_mode(const std::string& path, bool readable, bool writable);
  // Makes the folder at path take new names but rename and remove none, as
  // an append-only folder does.
  void set_append_only(const std::string& path, bool append_only);
  // Gives the node at path (no link followed) an owner and group.
  void set_owner(const std::string& path, uint32_t uid, uint32_t gid);
  // Moves the node at from, and everything below it, to to, as a rename of
  // a folder does; folders held open move with it.
  void move_tree(const std::string& from, const std::string& to);

  // Everything below the root: files by path to contents (a sparse one's
  // zeros written out), folders as
  // "path/" to "", links as path to "-> target", special files as path to
  // "special".
  std::map<std::string, std::string> files() const;
  // Calls visit with the path and contents of every regular file, in no
  // particular order, without copying them.
  void for_each_file(
      const std::function<void(std::string_view path, std::string_view contents)>& visit) const;
  // Returns whether path is a folder (links followed).
  bool is_directory(const std::string& path) const;
  // Stores the contents of the file at path (links followed) in contents,
  // without copying them; returns false when there is no such file.
  bool file_at(const std::string& path, std::string_view* contents) const;
  // Returns the contents of the file at path (links followed; a sparse
  // one's zeros written out), or "" with found false when there is none.
  std::string read_file(const std::string& path, bool* found = nullptr) const;
  // Returns the length of the file at path (links followed), or 0 where
  // there is none.
  uint64_t length_of(const std::string& path) const;
  // Returns whether the file at path may be written.
  bool writable(const std::string& path) const;
  // Returns the owner and group of the node at path (no link followed).
  std::pair<uint32_t, uint32_t> owner_of(const std::string& path) const;
  // Returns whether path and other name the same node.
  bool same_node(const std::string& path, const std::string& other) const;
  // What was written to standard output.
  std::string_view standard_output() const { return output_; }
  // How many files are open.
  size_t open_files() const;
  // How many folders are held open.
  size_t open_folders() const;

  // Sets what lines end with on standard output ("\n" unless set).
  void set_line_end(const char* line_end) { line_end_ = line_end; }
  // Makes '\' separate path components too, and a drive letter and ':'
  // start a path, as on Windows and DOS (for the names the core derives; the
  // host's own paths stay '/'-separated).
  void set_backslash_separates(bool separates) { backslash_separates_ = separates; }
  // Makes the system name what the argument path leads to named, as one
  // with short names or names it cuts ("app.ico.") does.
  void set_system_name(const std::string& path, const std::string& named) {
    system_names_[path] = named;
  }
  // Makes names compare without regard to ASCII case, as on a vfat folder.
  void set_case_insensitive(bool insensitive) { case_insensitive_ = insensitive; }
  // Makes list_folder() fail, as on hosts that do not list folders
  // (Windows and DOS here): names are then looked up one by one.
  void set_lists_folders(bool lists) { lists_folders_ = lists; }
  // Makes a renaming onto a taken name two operations, a removal and then
  // the renaming, as on DOS.
  void set_rename_removes_first(bool removes_first) { rename_removes_first_ = removes_first; }
  // Makes files behave as DOSBox's FAT driver keeps them on a disk image: a
  // write that starts past a file's end lands at its end, and a file is not
  // cut (cut takes the call and cuts nothing).
  void set_fat_of_dosbox(bool fat) { fat_of_dosbox_ = fat; }
  // Gives the disk room for bytes more bytes of files: a write or growth
  // past it fails, and what a cut or a removal frees is room again.
  void set_room(uint64_t bytes) { room_ = bytes; }
  // The room left.
  uint64_t room() const { return room_; }
  // Makes the file system copy a block whenever it is written, as btrfs
  // does: overwriting a byte takes room too, and files can share blocks
  // (share), which takes none.
  void set_copy_on_write(bool copy_on_write) { copy_on_write_ = copy_on_write; }
  // Makes a copy-on-write disk unable to share blocks between its files, as
  // when the temporary file is on another file system: share() does not.
  void set_blocks_shared(bool shared) { blocks_shared_ = shared; }
  // Makes a disk that writes in place share blocks between files too, as
  // XFS does (reflinks): share() shares, and a block a file shares takes
  // room when it is written over, or when reserve() gives it a copy.
  void set_reflinks(bool reflinks) { reflinks_ = reflinks; }
  // A copy of the file at existing that shares its blocks, as a reflink
  // copy does: it takes no room.
  void make_shared_copy(const std::string& path, const std::string& existing);
  // Makes the disk give no way to reserve room, as one reached through a
  // layer that hides the disk below (overlayfs, FUSE, NFS, Wine), or one
  // unknown: reserve() cannot. (A copy-on-write disk cannot either.)
  void set_reservations(bool reserves) { reserves_ = reserves; }
  // Makes a file the run holds open impossible to replace by a renaming or
  // to remove, as on Windows.
  void set_open_files_pinned(bool pinned) { open_files_pinned_ = pinned; }
  // Sets the user the program runs as.
  void set_user(const User& user) { user_ = user; }

  // A change an operation made to what is on the disk, or a sync, as a
  // crash checker follows them: paths are from the root, files are known
  // by a number of their own, whatever their names.
  struct DiskChange {
    enum class Kind {
      NAME,         // path now names file
      UNNAME,       // path names nothing now
      RENAME,       // path2 now names file, which path named; path nothing
      FOLDER,       // the folder path was made
      DATA,         // data written to file at offset
      LENGTH,       // file made offset bytes long
      SYNC,         // file synced
      SYNC_FOLDER,  // the folder path synced
    };
    Kind kind = Kind::DATA;
    std::string path;
    std::string path2;
    uint64_t file = 0;
    uint64_t offset = 0;
    std::string data;
  };
  // Tells journal each change as an operation makes it.
  void set_journal(std::function<void(const DiskChange&)> journal) {
    journal_ = std::move(journal);
  }
  // Returns the number the file at path (no link followed) is known by, or
  // 0 where there is none.
  uint64_t file_number(const std::string& path) const;

  // Makes operation number `operation` of the run misbehave (0: none).
  void set_fault(uint64_t operation, Fault fault);
  // Makes every read and write move at most half the bytes asked.
  void set_always_short(bool always_short) { always_short_ = always_short; }
  // Makes zeros written past a file's stored bytes a hole that grows it, as
  // a file system that finds zeros leaves them, so that a file of gigabytes
  // takes no more memory than its other bytes (on a disk of unlimited room
  // that copies no block; the journal is not told of them).
  void set_zeros_kept_as_holes(bool holes) { zeros_as_holes_ = holes; }
  // Calls hook before each operation, with its number in the run, its name
  // ("open_input", "read_at", ...) and the path it works on ("" for an open
  // file): a test's way to change the file system at a chosen moment.
  using Hook = std::function<void(uint64_t operation, const char* name, const std::string& path)>;
  void set_hook(Hook hook) { hook_ = std::move(hook); }
  // Starts counting operations from 1 again and forgets the output.
  void start_run();
  // The number of operations so far in this run.
  uint64_t operations() const { return operations_; }
  // Whether an INTERRUPT fault ended the run.
  bool interrupted() const { return interrupted_; }

  // The Host interface.
  bool system_name(const char* path, PathBuffer* named) override;
  bool takes_path(const char* path, size_t folder_length, size_t name_length) override;
  bool is_separator(char c) const override {
    return c == '/' || (backslash_separates_ && c == '\\');
  }
  size_t drive_length(const char* path) const override {
    return backslash_separates_ ? drive_letter_length(path) : 0;
  }
  const char* line_end() const override { return line_end_; }
  const char* help_option() const override { return "--help"; }
  const char* version_option() const override { return "--version"; }
  void write_standard_output(const char* bytes, size_t size) override;
  bool standard_output_is_interactive() override { return false; }
  HostFile open_input(HostFolder folder, const char* name, bool looked, FileStamp* stamp,
                      NotOpened* why) override;
  HostFile create_new(HostFolder folder, const char* name, Creation* result, bool guarded) override;
  HostFile create_temporary(HostFolder folder, PathBuffer* name) override;
  void keep_if_interrupted() override;
  void hold_interrupts() override;
  void release_interrupts() override;
  int32_t read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) override;
  int32_t write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) override;
  bool sync(HostFile file) override;
  Room reserve(HostFile file, uint64_t size, uint64_t length) override;
  bool cut(HostFile file, uint64_t length) override;
  Change share(HostFile file, HostFile from, uint64_t length) override;
  bool stamp(HostFile file, FileStamp* stamp) override;
  bool close(HostFile file) override;
  HostFolder open_folder(const char* path) override;
  void close_folder(HostFolder folder) override;
  bool make_directory(const char* path) override;
  bool list_folder(HostFolder folder, void (*visit)(void* context, const char* name, Listed what),
                   void* context) override;
  PathKind kind_of(HostFolder folder, const char* name) override;
  bool remove(HostFolder folder, const char* name) override;
  bool remove_created(HostFolder folder, const char* name) override;
  bool look(HostFolder folder, const char* name, bool follow_links, FileStamp* stamp,
            NotOpened* why) override;
  bool open_output(const char* path, Output* output, PathBuffer* name, PathBuffer* shown) override;
  bool names_file(HostFolder folder, const char* name, HostFile file) override;
  bool take_owner(HostFile file, HostFile model) override;
  uint32_t name_count(HostFile file) override;
  Renaming rename(HostFolder folder, const char* from, const char* to) override;
  bool sync_folder(HostFolder folder, const char* name) override;
  void set_owner_read_write(const char* path) override;

 private:
  struct Node;
  struct OpenEntry;
  using NodePointer = std::shared_ptr<Node>;
  using Key = std::pmr::string;
  using Entry = std::pair<const Key, NodePointer>;
  // Hash and compare keys byte by byte in plain loops: a memcmp would be
  // intercepted by the sanitizers and the fuzzer, which are there for the
  // programs' own.
  struct KeyHash {
    size_t operator()(std::string_view key) const;
  };
  struct KeyEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };

  // The arena's first buffer: taken from those earlier hosts left, and left
  // for the next.
  class ArenaBuffer {
   public:
    ArenaBuffer();
    ~ArenaBuffer();
    ArenaBuffer(const ArenaBuffer&) = delete;
    ArenaBuffer& operator=(const ArenaBuffer&) = delete;
    std::byte* data() const { return bytes_.get(); }
    static constexpr size_t SIZE = 16 << 20;

   private:
    std::unique_ptr<std::byte[]> bytes_;
  };

  // Makes the folder path and its parents where they are missing.
  void make_folders(std::string_view path);
  // Counts an operation named name on path and calls the hook; returns
  // whether it must fail.
  bool next_operation_fails(const char* name, const char* path = "");
  // Ends the run as a signal would: the guarded file removed, every
  // operation failing from then on.
  void interrupt();
  // Returns whether new names may be made in the folder of key, and whether
  // names in it may be renamed and removed.
  bool folder_takes_names(std::string_view key) const;
  bool folder_gives_names(std::string_view key) const;
  uint32_t moved(uint32_t size);
  // Stores in path_ the path of name in folder; returns false when folder
  // is held by nobody.
  bool path_in(HostFolder folder, const char* name);
  // Stores in key the key of path with links in it resolved (the last one
  // only when follow_last); returns false when a folder on the way is missing.
  // The first held bytes of path are the key of a folder held open, taken as
  // it is.
  bool resolve(std::string_view path, bool follow_last, Key* key, size_t held = 0) const;
  // The same for path_, the path path_in() made.
  bool resolve_here(bool follow_last, Key* key) const;
  // Returns the entry at key, just resolved: the one resolve() found there,
  // if it looked it up.
  const Entry* entry_at(const Key& key) const;
  // Returns the node path_ names, resolved like resolve_here(), or null.
  Node* node_here(bool follow_last) const;
  // The same, for a path with a link in it.
  bool resolve_through_links(std::string_view path, bool follow_last, Key* key) const;
  // Returns the node path names, resolved like resolve(), or null.
  Node* node_at(std::string_view path, bool follow_last) const;
  Node* find(std::string_view key) const;
  // Returns the entry stored under key (or, where names compare without
  // regard to case, under a key that differs from it in case alone), or null.
  const Entry* locate(std::string_view key) const;
  // Removes the entry locate() found; the room of a file that loses its
  // last name is free again.
  void erase(const Entry* entry);
  // Returns whether the run holds node open.
  bool held_open(const Node* node) const;
  // Takes bytes of room; false, taking none, where there is not that much.
  bool take_room(uint64_t bytes);
  void give_room(uint64_t bytes);
  // Counts operation on name in folder, calling the hook with its path.
  // Returns whether it goes on (it is not to fail, and folder is still
  // held), with path_ the path of name in folder as the hook left things.
  bool begin(const char* operation, HostFolder folder, const char* name);
  bool parent_is_directory(std::string_view key) const;
  NodePointer new_node(int type);
  NodePointer new_directory(std::string_view key);
  HostFile open_node(const NodePointer& node, bool writable);
  // Makes the file open as entry length bytes long (zeros past its data)
  // and tells the journal; the caller has taken or given the room.
  void set_length(OpenEntry* entry, uint64_t length);
  // Stores in stamp what node is now.
  static void stamp_of(const Node& node, FileStamp* stamp);
  OpenEntry* entry_of(HostFile file);
  HostFolder hold_folder(const NodePointer& node);
  // Removes the node at key, if it is node, as a signal's cleanup does.
  void remove_if(std::string_view key, const Node* node);
  // Tells the journal of a change, where there is one.
  void note(DiskChange::Kind kind, std::string_view path, const Node* node, uint64_t offset = 0,
            std::string_view path2 = "", std::string_view data = "");

  // Declared first: the arena outlives everything allocated from it.
  ArenaBuffer buffer_;
  mutable std::pmr::monotonic_buffer_resource arena_;
  std::pmr::unordered_map<Key, NodePointer, KeyHash, KeyEqual> nodes_;
  std::pmr::vector<OpenEntry> open_;
  std::pmr::vector<NodePointer> folders_;  // held folders; null once let go of
  std::pmr::string output_;
  // Where find() puts the key it looks up, and path_in() the path it makes,
  // reused so that lookups allocate nothing.
  mutable Key lookup_;
  Key path_;
  size_t held_length_ = 0;  // how much of path_ is the key of a held folder
  // The entry resolve() found at the end of the path, if it looked one up.
  mutable const Entry* last_entry_ = nullptr;
  mutable bool last_found_ = false;
  const char* line_end_ = "\n";
  bool backslash_separates_ = false;
  std::map<std::string, std::string> system_names_;
  bool case_insensitive_ = false;
  bool rename_removes_first_ = false;
  bool lists_folders_ = true;
  bool fat_of_dosbox_ = false;
  uint64_t room_ = UINT64_MAX;
  bool copy_on_write_ = false;
  bool blocks_shared_ = true;
  bool reflinks_ = false;
  bool reserves_ = true;
  bool open_files_pinned_ = false;
  User user_;
  uint64_t operations_ = 0;
  uint64_t fault_at_ = 0;
  Fault fault_ = Fault::FAIL;
  bool faulted_ = false;
  bool interrupted_ = false;
  int holds_ = 0;         // interrupts wait while above 0
  bool pending_ = false;  // one is waiting
  bool always_short_ = false;
  bool zeros_as_holes_ = false;
  Hook hook_;
  uint64_t temporaries_ = 0;
  uint64_t numbers_ = 0;  // files numbered so far
  std::function<void(const DiskChange&)> journal_;
  // The temporary file an interruption removes: its key and node.
  NodePointer leftover_;
  Key leftover_key_;
};

#endif  // ICONTOOLS_HOSTS_MEMORY_MEMORY_HOST_H_
