// A fresh temporary folder for one test, removed with everything in it when
// the test ends, and helpers to fill it and to read back what a run left.
#ifndef ICONTOOLS_TESTS_SUPPORT_SCRATCH_H_
#define ICONTOOLS_TESTS_SUPPORT_SCRATCH_H_

#include <map>
#include <string>

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The folder a run works in; its files are what a test checks.
  const std::string& dir() const { return dir_; }
  // A folder beside dir() for what the harness itself keeps.
  const std::string& side() const { return side_; }
  // Returns dir() joined with the relative path rel.
  std::string path(const std::string& rel) const;

  // Writes contents to rel, creating its parent folders.
  void write(const std::string& rel, const std::string& contents) const;
  // Creates the folder rel and its parents.
  void mkdir(const std::string& rel) const;
  // Returns everything below dir(): file paths to contents, folders as
  // "path/" to "".
  std::map<std::string, std::string> files() const;

 private:
  std::string root_;
  std::string dir_;
  std::string side_;
};

// Returns the contents of path; fails the test when it cannot be read.
std::string read_file(const std::string& path);

// Returns the permission bits of path, or -1 when it does not exist.
int mode_of(const std::string& path);

#endif  // ICONTOOLS_TESTS_SUPPORT_SCRATCH_H_
