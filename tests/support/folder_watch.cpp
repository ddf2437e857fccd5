/*
 * Polls an inotify descriptor from a second thread and passes the names it reads to a callback.
 * done() raises the stop flag and joins the thread; the destructor calls it first, so the
 * descriptor is closed only once the thread no longer reads it.
 */
#include "tests/support/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <utility>

FolderWatch::FolderWatch(const std::string& folder, uint32_t events,
                         std::function<bool(const std::string& name)> act)
    : watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), act_(std::move(act)) {
  if (watch_ < 0 || inotify_add_watch(watch_, folder.c_str(), events) < 0) {
    // With no thread started, done() returns false at once.
    return;
  }
  thread_ = std::thread([this] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    alignas(struct inotify_event) char buffer[4096];
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      const ssize_t got = read(watch_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        // Records vary in length: the name's bytes follow the fixed part.
        at += static_cast<ssize_t>(sizeof *event + event->len);
        if (event->len > 0 && act_(event->name)) {
          acted_ = true;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
}

FolderWatch::~FolderWatch() {
  done();
  if (watch_ >= 0) {
    close(watch_);
  }
}

bool FolderWatch::done() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  // A plain bool is enough, as it is read after the join.
  return acted_;
}
