#include "pack/replacement.h"

#include "common/host.h"

Replacement::~Replacement() {
  file_.close();
  if (!temp_path_.empty()) {
    host::remove_file(temp_path_);
  }
}

bool Replacement::begin(const std::string& target) {
  target_ = target;
  file_ = File::create_temp_beside(target, &temp_path_);
  return file_.is_open();
}

bool Replacement::commit() {
  if (!file_.close() || !host::replace_file(temp_path_, target_)) {
    return false;
  }
  temp_path_.clear();
  return true;
}
