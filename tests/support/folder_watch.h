// A watch on a folder, kept by a thread of its own while a program runs, to
// act on the file system the moment a name in it meets an event (inotify).
#ifndef ICONTOOLS_TESTS_SUPPORT_FOLDER_WATCH_H_
#define ICONTOOLS_TESTS_SUPPORT_FOLDER_WATCH_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class FolderWatch {
 public:
  // Watches folder for events (IN_CREATE, IN_MODIFY, IN_ACCESS...), and
  // calls act with the name of each that meets one until act returns true:
  // it has done what it waited for. Gives up after a minute.
  FolderWatch(const std::string& folder, uint32_t events,
              std::function<bool(const std::string& name)> act);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Ends the watch; returns whether act returned true.
  bool done();

 private:
  int watch_;
  std::function<bool(const std::string& name)> act_;
  std::atomic<bool> stop_{false};
  bool acted_ = false;
  std::thread thread_;
};

#endif  // ICONTOOLS_TESTS_SUPPORT_FOLDER_WATCH_H_
