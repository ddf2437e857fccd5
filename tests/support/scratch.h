// A fresh temporary folder for one test, removed with everything in it when
// the test ends, and helpers to fill it and to read back what a run left.
#ifndef ICONTOOLS_TESTS_SUPPORT_SCRATCH_H_
#define ICONTOOLS_TESTS_SUPPORT_SCRATCH_H_

#include <map>
#include <string>
#include <vector>

// Orders paths as the programs under test name them: byte for byte, or
// whatever the case of their letters where they run on DOS, which writes
// every name in upper case.
struct PathOrder {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Everything below a scratch folder: relative paths to contents, folders as
// "path/" to "", FIFOs, devices and dangling links to "(not a regular file)".
class Files : public std::map<std::string, std::string, PathOrder> {
 public:
  using std::map<std::string, std::string, PathOrder>::map;
};

// Returns whether a and b hold the same paths, as PathOrder compares them,
// with the same contents.
bool operator==(const Files& a, const Files& b);

// Returns the paths of gathr's temporary files in files: .gathr-XXXXXX, and
// GTnnnnnn.TMP of the Windows and DOS programs.
std::vector<std::string> temporaries_in(const Files& files);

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
  // Returns dir() joined with the relative path rel; where names are
  // compared whatever their case, each part of rel that exists is found so.
  std::string path(const std::string& rel) const;

  // Writes contents to rel, creating its parent folders.
  void write(const std::string& rel, const std::string& contents) const;
  // Creates the folder rel and its parents.
  void mkdir(const std::string& rel) const;
  // Returns everything below dir(): file paths to contents, folders as
  // "path/" to "".
  Files files() const;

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
