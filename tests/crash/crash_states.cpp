#include "tests/crash/crash_states.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <unordered_set>

namespace {

constexpr uint64_t SECTOR = 512;

// How a change that may be lost is taken into a state: lost, kept, or, for
// a write, kept up to a 512-byte boundary of the file.
struct Choice {
  enum Kind { LOST, KEPT, CUT } kind = LOST;
  uint64_t cut = 0;  // for CUT: the file offset the write is kept up to
};

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The disks as changes leave them.
struct State {
  std::map<std::string, uint64_t> names;
  std::map<uint64_t, std::string> contents;
  std::set<std::string> folders;

  explicit State(const Start& start)
      : names(start.names), contents(start.contents), folders(start.folders) {}

  // Applies event, or as much of it as choice keeps.
  void apply(const Event& event, const Choice& choice) {
    switch (event.kind) {
      case Event::Kind::NAME:
        names[event.path] = event.file;
        contents.emplace(event.file, std::string());
        return;
      case Event::Kind::UNNAME:
        names.erase(event.path);
        return;
      case Event::Kind::RENAME:
        if (event.path != event.path2) {
          names[event.path2] = event.file;
          names.erase(event.path);
        }
        return;
      case Event::Kind::FOLDER:
        folders.insert(event.path);
        return;
      case Event::Kind::DATA: {
        uint64_t end = event.offset + event.data.size();
        if (choice.kind == Choice::CUT) {
          end = choice.cut;
        }
        if (end <= event.offset) {
          return;
        }
        std::string& data = contents[event.file];
        if (data.size() < end) {
          data.resize(end, '\0');
        }
        data.replace(event.offset, end - event.offset, event.data, 0, end - event.offset);
        return;
      }
      case Event::Kind::LENGTH:
        contents[event.file].resize(event.offset, '\0');
        return;
      case Event::Kind::SYNC:
      case Event::Kind::SYNC_FOLDER:
      case Event::Kind::SYNC_ALL:
        return;
    }
  }

  // Returns what the user finds: the names whose folders are all there.
  Disk disk() const {
    Disk found;
    for (const std::string& folder : folders) {
      if (reachable(folder)) {
        found[folder + "/"] = "";
      }
    }
    for (const auto& [name, file] : names) {
      if (reachable(name)) {
        const auto data = contents.find(file);
        found[name] = data == contents.end() ? std::string() : data->second;
      }
    }
    return found;
  }

 private:
  bool reachable(const std::string& path) const {
    for (std::string folder = parent_of(path); !folder.empty(); folder = parent_of(folder)) {
      if (folders.count(folder) == 0) {
        return false;
      }
    }
    return true;
  }
};

bool is_name_change(Event::Kind kind) {
  return kind == Event::Kind::NAME || kind == Event::Kind::UNNAME || kind == Event::Kind::RENAME ||
         kind == Event::Kind::FOLDER;
}

bool is_barrier(Event::Kind kind) {
  return kind == Event::Kind::SYNC || kind == Event::Kind::SYNC_FOLDER ||
         kind == Event::Kind::SYNC_ALL;
}

// What keeps a change that may be lost from being lost: the folders whose
// syncs it waits for (a renaming between two folders waits for both), or
// its file's sync.
struct Waiting {
  std::set<std::string> folders;
  bool lasts = false;
};

// Returns the file offsets a write may be cut at: the 512-byte boundaries
// inside it, at most three (the first, the middle, the last).
std::vector<uint64_t> cuts_of(const Event& event) {
  std::vector<uint64_t> all;
  const uint64_t end = event.offset + event.data.size();
  const uint64_t first = (event.offset / SECTOR + 1) * SECTOR;
  if (first >= end) {
    return all;
  }
  const uint64_t last = ((end - 1) / SECTOR) * SECTOR;
  all.push_back(first);
  const uint64_t middle = (first / SECTOR + (last - first) / SECTOR / 2) * SECTOR;
  if (middle != first && middle != last) {
    all.push_back(middle);
  }
  if (last != first) {
    all.push_back(last);
  }
  return all;
}

// The choices one change that may be lost has.
std::vector<Choice> choices_of(const Event& event) {
  std::vector<Choice> choices = {{Choice::LOST, 0}, {Choice::KEPT, 0}};
  if (event.kind == Event::Kind::DATA) {
    for (const uint64_t cut : cuts_of(event)) {
      choices.push_back({Choice::CUT, cut});
    }
  }
  return choices;
}

std::string serialized(const Disk& disk) {
  std::string text;
  for (const auto& [name, data] : disk) {
    text += name;
    text += '\0';
    text += std::to_string(data.size());
    text += '\0';
    text += data;
  }
  return text;
}

}  // namespace

Tally check_crash_states(const Start& start, const std::vector<Event>& events,
                         const std::function<std::string(const Disk&, bool at_end)>& check,
                         size_t most_states) {
  Tally tally;
  // Which changes last by the moment they are looked at: updated as the
  // barriers come.
  std::vector<Waiting> waiting(events.size());
  // The states already checked, by a hash of their contents.
  std::unordered_set<size_t> seen;
  for (size_t moment = 0; moment <= events.size(); ++moment) {
    if (moment > 0) {
      const Event& made = events[moment - 1];
      Waiting& wait = waiting[moment - 1];
      if (made.lasting || is_barrier(made.kind)) {
        wait.lasts = true;
      } else if (is_name_change(made.kind)) {
        wait.folders.insert(parent_of(made.path));
        if (made.kind == Event::Kind::RENAME) {
          wait.folders.insert(parent_of(made.path2));
        }
      }
      // A barrier makes what it covers last.
      for (size_t i = 0; i + 1 < moment && is_barrier(made.kind); ++i) {
        const Event& earlier = events[i];
        Waiting& earlier_wait = waiting[i];
        if (earlier_wait.lasts) {
          continue;
        }
        if (made.kind == Event::Kind::SYNC_ALL) {
          earlier_wait.lasts = true;
        } else if (made.kind == Event::Kind::SYNC && !is_name_change(earlier.kind) &&
                   earlier.file == made.file) {
          earlier_wait.lasts = true;
        } else if (made.kind == Event::Kind::SYNC_FOLDER && is_name_change(earlier.kind)) {
          earlier_wait.folders.erase(made.path);
          earlier_wait.lasts = earlier_wait.folders.empty();
        }
      }
    }
    ++tally.points;
    std::vector<size_t> pending;
    for (size_t i = 0; i < moment; ++i) {
      if (!waiting[i].lasts) {
        pending.push_back(i);
      }
    }
    std::vector<std::vector<Choice>> options;
    for (const size_t i : pending) {
      options.push_back(choices_of(events[i]));
    }
    // The picks to make a state of: an index into each change's choices.
    std::vector<std::vector<size_t>> picks;
    double combinations = 1;
    for (const auto& o : options) {
      combinations *= static_cast<double>(o.size());
    }
    if (combinations <= static_cast<double>(most_states)) {
      std::vector<size_t> pick(options.size(), 0);
      for (;;) {
        picks.push_back(pick);
        size_t digit = 0;
        while (digit < pick.size() && ++pick[digit] == options[digit].size()) {
          pick[digit++] = 0;
        }
        if (digit == pick.size()) {
          break;
        }
      }
    } else {
      const size_t n = options.size();
      const std::vector<size_t> none(n, 0);
      const std::vector<size_t> all(n, 1);
      picks.push_back(none);
      picks.push_back(all);
      for (size_t i = 0; i < n; ++i) {
        std::vector<size_t> alone = none;
        alone[i] = 1;
        picks.push_back(alone);
        std::vector<size_t> without = all;
        without[i] = 0;
        picks.push_back(without);
        for (size_t c = 2; c < options[i].size(); ++c) {
          std::vector<size_t> cut_alone = none;
          cut_alone[i] = c;
          picks.push_back(cut_alone);
          std::vector<size_t> cut_with_all = all;
          cut_with_all[i] = c;
          picks.push_back(cut_with_all);
        }
      }
      std::mt19937_64 random(moment * 7919 + n);
      while (picks.size() < most_states) {
        std::vector<size_t> pick(n);
        for (size_t i = 0; i < n; ++i) {
          pick[i] = static_cast<size_t>(random() % options[i].size());
        }
        picks.push_back(pick);
      }
    }
    for (const auto& pick : picks) {
      State state(start);
      size_t next = 0;
      for (size_t i = 0; i < moment; ++i) {
        if (waiting[i].lasts) {
          state.apply(events[i], {Choice::KEPT, 0});
        } else {
          const Choice& choice = options[next][pick[next]];
          ++next;
          if (choice.kind != Choice::LOST) {
            state.apply(events[i], choice);
          }
        }
      }
      const Disk disk = state.disk();
      const bool at_end = moment == events.size();
      // The same state at the end is checked again: more is asked of it.
      if (!seen.insert(std::hash<std::string>()(serialized(disk) + (at_end ? "\1" : ""))).second) {
        continue;
      }
      ++tally.states;
      const std::string wrong = check(disk, at_end);
      if (!wrong.empty()) {
        ++tally.broken;
        if (tally.examples.size() < 5) {
          tally.examples.push_back("after " + std::to_string(moment) + " of " +
                                   std::to_string(events.size()) + " changes: " + wrong);
        }
      }
    }
  }
  return tally;
}

void print_tally(const std::string& what, size_t logged, const Tally& tally) {
  std::printf("power cuts: %-60s %4zu calls logged, %5llu crash states checked, %llu broken\n",
              what.c_str(), logged, static_cast<unsigned long long>(tally.states),
              static_cast<unsigned long long>(tally.broken));
}
