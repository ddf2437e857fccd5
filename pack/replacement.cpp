#include "pack/replacement.h"

#include "common/copy_span.h"
#include "common/names.h"

Replacement::~Replacement() {
  file_.close();
  if (!temporary_.empty()) {
    host_.remove(folder_.id(), temporary_.c_str());
    host_.release_temporary();
  }
  old_file_.close();
  folder_.close();
}

bool Replacement::begin(const char* path) {
  temporary_.clear();
  Output output;
  if (!host_.open_output(path, &output, &old_name_, &shown_)) {
    return false;
  }
  old_file_.reset(output.file);
  folder_.reset(output.folder);
  file_.reset(host_.create_temporary(folder_.id(), &temporary_));
  if (!file_.is_open()) {
    temporary_.clear();
    return false;
  }
  return true;
}

Replacement::Outcome Replacement::commit(uint64_t length, const CopyBuffers& buffers) {
  const HostFile file = file_.id();
  // On the disk before it takes the old file's place: a power cut leaves
  // the old icon or the new one, never an empty file.
  if (!host_.sync(file)) {
    return Outcome::FAILED;
  }
  if (!host_.take_owner(file, old_file_.id()) || host_.name_count(old_file_.id()) > 1) {
    return rewrite_in_place(length, buffers);
  }
  // Some file systems report every write complete and keep less: look.
  uint64_t kept = 0;
  if (!file_.close() || !host_.length_of(folder_.id(), temporary_.c_str(), &kept) ||
      kept != length) {
    return Outcome::FAILED;
  }
  // Whatever took the old file's name since it was found stays.
  if (!host_.names_file(folder_.id(), old_name_.c_str(), old_file_.id())) {
    return Outcome::FAILED;
  }
  old_file_.close();
  switch (host_.rename(folder_.id(), temporary_.c_str(), old_name_.c_str())) {
    case Renaming::DONE:
      temporary_.clear();
      host_.release_temporary();
      // The new name, too, must survive a power cut. If it may not, the run
      // fails: the name holds either icon, both complete.
      return host_.sync_folder(folder_.id()) ? Outcome::DONE : Outcome::FAILED;
    case Renaming::FAILED:
      return Outcome::FAILED;
    case Renaming::FAILED_LOST:
      break;
  }
  return keep_temporary();
}

Replacement::Outcome Replacement::rewrite_in_place(uint64_t length, const CopyBuffers& buffers) {
  if (length > UINT32_MAX) {
    return Outcome::FAILED;
  }
  // From the first byte written on, the temporary file may be the only
  // complete icon: it stays if the program is interrupted. It is read
  // through the handle that wrote it, whatever has its name now.
  host_.release_temporary();
  Reader reader(file_, buffers.from, buffers.size);
  Writer writer(old_file_, buffers.to, buffers.size);
  const bool copied = copy_span(reader, writer, static_cast<uint32_t>(length),
                                buffers.work_buffer) == CopyOutcome::OK &&
                      writer.flush() && host_.truncate(old_file_.id(), length) &&
                      host_.sync(old_file_.id());
  uint64_t kept = 0;
  const bool rewritten = old_file_.close() && copied &&
                         host_.length_of(folder_.id(), old_name_.c_str(), &kept) && kept == length;
  const bool complete =
      file_.close() && host_.length_of(folder_.id(), temporary_.c_str(), &kept) && kept == length;
  if (rewritten) {
    if (host_.remove(folder_.id(), temporary_.c_str())) {
      temporary_.clear();
    }
    return Outcome::DONE;
  }
  return complete ? keep_temporary() : Outcome::FAILED;
}

Replacement::Outcome Replacement::keep_temporary() {
  host_.release_temporary();
  shown_.truncate(parent_length_of(shown_.c_str(), shown_.length(), host_));
  if (!shown_.append(temporary_.c_str(), temporary_.length())) {
    shown_.assign(temporary_.c_str(), temporary_.length());
  }
  temporary_.clear();
  return Outcome::ICON_KEPT;
}
