// A host whose file system lives in memory, for tests and fuzzing: a tree of
// files, folders, links and special files that behaves like a POSIX one, and
// that can fail any one of its operations on demand, or cut a read or write
// short. A failed close of a file being written loses what was written.
// Its own bookkeeping lives in an arena that the next host reuses, so that a
// fuzzer making a host per run spends little on it. Every call of the Host interface but the
// console and the constants is an operation, counted from 1 in each run.
#ifndef ICONTOOLS_COMMON_HOSTS_MEMORY_MEMORY_HOST_H_
#define ICONTOOLS_COMMON_HOSTS_MEMORY_MEMORY_HOST_H_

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

#include "common/host.h"

class MemoryHost final : public Host {
 public:
  // What an operation chosen to misbehave does.
  enum class Fault {
    FAIL,   // it fails as the system call would (a read or write returns -1)
    SHORT,  // a read or write moves half the bytes asked (at least one)
  };

  MemoryHost();
  ~MemoryHost();
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  // Building the file system; paths are '/'-separated, relative to the root,
  // which is the working directory. Missing parent folders are made.
  void write_file(const std::string& path, std::string_view contents);
  // A file of length bytes that starts with head and holds zeros after it,
  // as a sparse file does; it takes no more memory than head.
  void write_sparse_file(const std::string& path, std::string_view head, uint64_t length);
  void make_directory_tree(const std::string& path);
  void make_link(const std::string& path, const std::string& target);
  // A FIFO or device: something that is neither file, folder nor link.
  void make_special(const std::string& path);
  // Whether the file at path may be read and written, as its mode says.
  void set_mode(const std::string& path, bool readable, bool writable);

  // Everything below the root: files by path to contents, folders as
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
  // Returns the contents of the file at path (links followed), or "" with
  // found false when there is none.
  std::string read_file(const std::string& path, bool* found = nullptr) const;
  // Returns whether the file at path may be written.
  bool writable(const std::string& path) const;
  // What was written to standard output.
  std::string_view standard_output() const { return output_; }
  // How many files are open.
  size_t open_files() const;

  // Sets what lines end with on standard output ("\n" unless set).
  void set_line_end(const char* line_end) { line_end_ = line_end; }

  // Makes operation number `operation` of the run misbehave (0: none).
  void set_fault(uint64_t operation, Fault fault);
  // Makes every read and write move at most half the bytes asked.
  void set_always_short(bool always_short) { always_short_ = always_short; }
  // Calls hook before each operation, with its number in the run, its name
  // ("open_input", "read_at", ...) and the path it works on ("" for an open
  // file): a test's way to change the file system at a chosen moment.
  using Hook = std::function<void(uint64_t operation, const char* name, const std::string& path)>;
  void set_hook(Hook hook) { hook_ = std::move(hook); }
  // Starts counting operations from 1 again and forgets the output.
  void start_run();
  // The number of operations so far in this run.
  uint64_t operations() const { return operations_; }

  // The Host interface.
  size_t path_capacity() const override { return 4095; }
  bool is_separator(char c) const override { return c == '/' || c == '\\'; }
  char separator() const override { return '/'; }
  const char* line_end() const override { return line_end_; }
  void write_standard_output(const char* bytes, size_t size) override;
  bool standard_output_is_interactive() override { return false; }
  HostFile open_input(const char* path, uint64_t* length) override;
  HostFile create_new(const char* path, Creation* result) override;
  HostFile create_temporary(PathBuffer* path) override;
  int32_t read_at(HostFile file, uint64_t position, void* buffer, uint32_t size) override;
  int32_t write_at(HostFile file, uint64_t position, const void* buffer, uint32_t size) override;
  bool close(HostFile file) override;
  bool list_folder(const char* path, void (*visit)(void* context, const char* name),
                   void* context) override;
  PathKind kind_of(const char* path) override;
  bool read_link(const char* path, PathBuffer* target) override;
  bool remove(const char* path) override;
  bool make_directory(const char* path) override;
  bool is_usable_directory(const char* path) override;
  bool replace(const char* from, const char* to) override;
  void set_owner_read_write(const char* path) override;

 private:
  struct Node;
  struct OpenEntry;
  using NodePointer = std::shared_ptr<Node>;
  using Key = std::pmr::string;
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

  // Counts an operation named name on path and calls the hook; returns
  // whether it must fail.
  bool next_operation_fails(const char* name, const char* path = "");
  uint32_t moved(uint32_t size);
  // Stores in key the key of path with links in it resolved (the last one
  // only when follow_last); returns false when a folder on the way is missing.
  bool resolve(std::string_view path, bool follow_last, Key* key) const;
  // The same, for a path with a link in it.
  bool resolve_through_links(std::string_view path, bool follow_last, Key* key) const;
  // Returns the node path names, resolved like resolve(), or null.
  Node* node_at(std::string_view path, bool follow_last) const;
  Node* find(std::string_view key) const;
  bool parent_is_directory(std::string_view key) const;
  NodePointer new_node(int type);
  HostFile open_node(const NodePointer& node, bool writable);
  OpenEntry* entry_of(HostFile file);

  // Declared first: the arena outlives everything allocated from it.
  ArenaBuffer buffer_;
  mutable std::pmr::monotonic_buffer_resource arena_;
  std::pmr::unordered_map<Key, NodePointer, KeyHash, KeyEqual> nodes_;
  std::pmr::vector<OpenEntry> open_;
  std::pmr::string output_;
  // Where find() puts the key it looks up, reused so that lookups allocate
  // nothing.
  mutable Key lookup_;
  const char* line_end_ = "\n";
  uint64_t operations_ = 0;
  uint64_t fault_at_ = 0;
  Fault fault_ = Fault::FAIL;
  bool faulted_ = false;
  bool always_short_ = false;
  Hook hook_;
  uint64_t temporaries_ = 0;
};

#endif  // ICONTOOLS_COMMON_HOSTS_MEMORY_MEMORY_HOST_H_
