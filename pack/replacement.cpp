#include "pack/replacement.h"

#include "common/names.h"

namespace {

// The most links followed from the output path, as POSIX systems allow.
constexpr int MAX_LINKS = 40;

}  // namespace

Replacement::~Replacement() {
  file_.close();
  if (!temporary_.empty()) {
    host_.remove(temporary_.c_str());
  }
}

bool Replacement::resolve(const char* path) {
  if (!target_.assign(path)) {
    return false;
  }
  for (int links = 0; links < MAX_LINKS; ++links) {
    if (host_.kind_of(target_.c_str()) != PathKind::LINK) {
      return true;
    }
    if (!host_.read_link(target_.c_str(), &scratch_) || scratch_.empty()) {
      return false;
    }
    // A relative link is resolved from the folder the link is in.
    if (!host_.is_separator(scratch_[0])) {
      target_.truncate(directory_length_of(target_.c_str(), target_.length(), host_));
    } else {
      target_.clear();
    }
    if (!target_.append(scratch_.c_str(), scratch_.length())) {
      return false;
    }
  }
  return false;
}

bool Replacement::begin(const char* path) {
  temporary_.clear();
  if (!resolve(path)) {
    return false;
  }
  switch (host_.kind_of(target_.c_str())) {
    case PathKind::FILE:
      break;
    case PathKind::NOTHING:
      // A link that leads nowhere gets its file only when the icon is
      // complete; a new output path is created now.
      if (host_.kind_of(path) == PathKind::NOTHING) {
        Creation result = Creation::FAILED;
        OpenFile created(host_, host_.create_new(path, &result));
        if (!created.is_open() || !created.close()) {
          return false;
        }
      }
      break;
    default:
      return false;
  }
  if (!temporary_.assign(target_.c_str(),
                         directory_length_of(target_.c_str(), target_.length(), host_))) {
    return false;
  }
  file_.reset(host_.create_temporary(&temporary_));
  if (!file_.is_open()) {
    temporary_.clear();
    return false;
  }
  return true;
}

bool Replacement::commit() {
  if (!file_.close() || !host_.replace(temporary_.c_str(), target_.c_str())) {
    return false;
  }
  temporary_.clear();
  return true;
}
