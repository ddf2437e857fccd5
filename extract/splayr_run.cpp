#include "extract/splayr_run.h"

#include <stdint.h>

#include "core/arguments.h"
#include "core/banner.h"
#include "core/copy_span.h"
#include "core/file.h"
#include "core/ico.h"
#include "core/names.h"
#include "core/path.h"
#include "extract/report_entry.h"

namespace {

const char USAGE[] =
    "SPLAYR infile.ico\n"
    "A Directory will be created which contains the extracted files.\n";

// Everything a run works in, fixed in size.
struct Memory {
  uint8_t work_buffer[COPY_CHUNK];
  uint8_t directory[DIRECTORY_WINDOW];
  uint8_t data[FILE_BUFFER_BYTES];
  uint8_t member[FILE_BUFFER_BYTES];
  PathBuffer folder;
};

Memory& run_memory() {
  static Memory memory;
  return memory;
}

// Reads and tests the input's ICONDIR. Returns the refusal to print, or
// nullptr with the image count stored in count.
const char* check_header(Reader& input, uint8_t* work_buffer, uint16_t* count) {
  input.seek(0);
  const size_t got = input.read(work_buffer, ICONDIR_SIZE);
  if (got == 0 && !input.failed()) {
    return "The file is empty.\n";
  }
  if (got != ICONDIR_SIZE) {
    return "The file is way too small.\n";
  }
  if (get_u16(work_buffer + ICONDIR_RESERVED) != 0) {
    return "Not an Icon file.\n";
  }
  const uint16_t type = get_u16(work_buffer + ICONDIR_TYPE);
  if (type == ICONDIR_TYPE_CURSOR) {
    return "Mouse cursors are unsupported.\n";
  }
  if (type != ICONDIR_TYPE_ICON) {
    return "Not an Icon file .\n";
  }
  *count = get_u16(work_buffer + ICONDIR_COUNT);
  if (*count == 0) {
    return "Icon count is zero!\n";
  }
  return nullptr;
}

// Returns whether size bytes could be read into buffer from input's byte pos.
bool read_at(Reader& input, uint64_t pos, uint8_t* buffer, size_t size) {
  input.seek(pos);
  return input.read(buffer, size) == size;
}

// Creates the member file name in folder anew and returns it, or NO_FILE.
// Whatever stood at the name is never written through: a file, link, FIFO or
// device there is removed first (a link that leads nowhere too, which some
// systems show as nothing at all), but a file this program may not write,
// or a directory, stays and refuses the member. When the name is taken
// again after a removal, one more removal is tried. Until keep_if_interrupted(),
// an interruption removes the member, so that none is left cut short
// looking complete.
HostFile create_member(Host& host, HostFolder folder, const char* name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    Creation result = Creation::FAILED;
    const HostFile file = host.create_new(folder, name, &result, true);
    if (result != Creation::TAKEN) {
      return file;
    }
    const PathKind kind = host.kind_of(folder, name);
    if (kind == PathKind::DIRECTORY || kind == PathKind::READ_ONLY_FILE) {
      return NO_FILE;
    }
    if (!host.remove(folder, name) && host.kind_of(folder, name) != PathKind::NOTHING) {
      return NO_FILE;
    }
  }
  return NO_FILE;
}

// Extracts the images of one icon file into its folder.
class Extraction {
 public:
  // Extracts into folder; fresh tells that this run created it, so that no
  // member of an earlier extraction can be in it.
  Extraction(Host& host, Console& out, Memory& memory, const OpenFile& input, HostFolder folder,
             bool fresh)
      : host_(host),
        out_(out),
        memory_(memory),
        directory_(input, memory.directory, sizeof memory.directory),
        data_(input, memory.data, sizeof memory.data),
        folder_(folder),
        fresh_(fresh) {}

  // Writes image i into the folder as its member file, printing its
  // progress line. Returns false after printing the message of a failure.
  bool extract_image(uint16_t i);

  // Removes the members an earlier extraction left from index first on, up
  // to the first index that has neither kind, so that the folder holds
  // exactly the images just extracted. Returns false after printing the
  // message of a member that could not be removed.
  bool remove_stale_members(uint32_t first);

 private:
  // Removes the member name, if it is there; returns false when it is there
  // and stays.
  bool remove_member(const MemberName& name);

  // Writes the bytes of the member named name and closes it. Returns false
  // after printing the message of a failure; a member whose bytes could not
  // all be written is removed, one whose bytes could not all be read stays.
  bool write_member(OpenFile& member, const MemberName& name, MemberKind kind, ICONDIRENTRY& entry);
  // Hands what writer holds to the member named name and closes it; keeps
  // it where written (every write before went) and it holds every byte
  // written, else removes it. Returns whether it was kept.
  bool finish_member(OpenFile& member, const MemberName& name, Writer& writer, bool written);

  Host& host_;
  Console& out_;
  Memory& memory_;
  Reader directory_;
  Reader data_;
  const HostFolder folder_;
  const bool fresh_;
};

bool Extraction::extract_image(uint16_t i) {
  out_ << "Extracting " << static_cast<uint32_t>(i) << " ";
  ICONDIRENTRY entry;
  if (!read_at(directory_, entry_position(i), entry.data(), entry.size())) {
    out_ << "\nFailed to read icon entry.\n";
    return false;
  }
  report_entry(entry, out_);
  const uint32_t position = get_u32(&entry[ENTRY_IMAGE_OFFSET]);

  uint8_t* const work_buffer = memory_.work_buffer;
  if (!read_at(data_, position, work_buffer, PNG_LEAD.size())) {
    out_ << "\nFailed to do the PNG check!.\n";
    return false;
  }
  const MemberKind kind = matches(work_buffer, PNG_LEAD) ? MemberKind::PNG : MemberKind::ICO;
  out_ << (kind == MemberKind::PNG ? " PNG" : " DIB");
  data_.seek(position);

  // Index i is to have this kind of member only: a member of the other kind
  // left standing would be packed in its place.
  if (!fresh_) {
    const MemberName other = member_name(i, other_kind(kind));
    if (!remove_member(other)) {
      out_ << "\nCan't remove file " << other.c_str() << "\n";
      return false;
    }
  }
  const MemberName name = member_name(i, kind);
  OpenFile member(host_, create_member(host_, folder_, name.c_str()));
  if (!member.is_open()) {
    out_ << "\nCan't create file " << name.c_str() << "\n";
    return false;
  }
  return write_member(member, name, kind, entry);
}

bool Extraction::write_member(OpenFile& member, const MemberName& name, MemberKind kind,
                              ICONDIRENTRY& entry) {
  Writer writer(member, memory_.member, sizeof memory_.member);
  if (kind == MemberKind::ICO) {
    if (writer.write(SINGLE_ICON_HEADER.data(), SINGLE_ICON_HEADER.size()) !=
        SINGLE_ICON_HEADER.size()) {
      finish_member(member, name, writer, false);
      out_ << "\nError writing " << name.c_str() << " header!\n";
      return false;
    }
    put_u32(&entry[ENTRY_IMAGE_OFFSET], SINGLE_ICON_PREFIX);
    if (writer.write(entry.data(), entry.size()) != entry.size()) {
      finish_member(member, name, writer, false);
      out_ << "\nError writing " << name.c_str() << " headerentry!\n";
      return false;
    }
  }

  const uint32_t length = get_u32(&entry[ENTRY_BYTES_IN_RES]);
  const CopyOutcome outcome = copy_span(data_, writer, length, memory_.work_buffer);
  // A member that does not hold every byte read is cut short by a failed
  // write, whether or not its image could be read whole: it goes. One cut
  // short by a failed read keeps every byte that was read, and the report
  // says it ends early.
  if (!finish_member(member, name, writer, outcome != CopyOutcome::WRITER_FAILED)) {
    // The bytes sit in the buffer until it fills: a failed write says which
    // part of the member never reached the file.
    out_ << "\nError writing " << name.c_str();
    if (kind == MemberKind::ICO && writer.reached() < SINGLE_ICON_HEADER.size()) {
      out_ << " header!";
    } else if (kind == MemberKind::ICO && writer.reached() < SINGLE_ICON_PREFIX) {
      out_ << " headerentry!";
    }
    out_ << "\n";
    return false;
  }
  if (outcome == CopyOutcome::READER_FAILED) {
    out_ << "\nSomething messed up the data reader at " << name.c_str() << "\n";
    return false;
  }
  out_ << "\n";
  return true;
}

bool Extraction::finish_member(OpenFile& member, const MemberName& name, Writer& writer,
                               bool written) {
  // From the last write until the member is known whole and kept, or is
  // gone, an interruption waits: it never finds one it cannot tell from a
  // complete one.
  host_.hold_interrupts();
  written = writer.flush() && written;
  // The member got its permission when it was created. Some file systems
  // report every write complete and keep less: its length is looked at.
  const bool closed = member.close();
  const bool whole =
      written && closed && holds_length(host_, folder_, name.c_str(), writer.position());
  if (!whole) {
    host_.remove_created(folder_, name.c_str());
  }
  host_.keep_if_interrupted();
  host_.release_interrupts();
  return whole;
}

bool Extraction::remove_member(const MemberName& name) {
  return host_.remove(folder_, name.c_str()) ||
         host_.kind_of(folder_, name.c_str()) == PathKind::NOTHING;
}

bool Extraction::remove_stale_members(uint32_t first) {
  if (fresh_) {
    return true;
  }
  for (uint32_t n = first;; ++n) {
    bool found = false;
    for (const MemberKind kind : MEMBER_KINDS) {
      const MemberName name = member_name(n, kind);
      if (host_.kind_of(folder_, name.c_str()) != PathKind::NOTHING) {
        found = true;
        if (!host_.remove(folder_, name.c_str())) {
          out_ << "\nCan't remove file " << name.c_str() << "\n";
          return false;
        }
      }
    }
    if (!found) {
      return true;
    }
  }
}

// Extracts every image of icon_path into folder, printing progress and the
// first failure.
void extract(const char* icon_path, const PathBuffer& folder, Host& host, Console& out) {
  Memory& memory = run_memory();
  FileStamp opened;
  NotOpened why;
  OpenFile input(host, host.open_input(START_FOLDER, icon_path, false, &opened, &why));
  if (!input.is_open()) {
    out << "Can't open the input file.\n";
    return;
  }
  uint16_t count = 0;
  {
    Reader header(input, memory.data, sizeof memory.data);
    if (const char* refusal = check_header(header, memory.work_buffer, &count)) {
      out << refusal;
      return;
    }
  }

  const bool fresh = host.make_directory(folder.c_str());
  // Every member goes into the folder opened here, whatever becomes of its
  // path during the run.
  const OpenFolder members(host, host.open_folder(folder.c_str()));
  if (!members.is_open()) {
    out << "Failed to create directory " << folder.c_str() << "\n";
    return;
  }
  out << "This file contains " << static_cast<uint32_t>(count) << " icons.\n";

  Extraction extraction(host, out, memory, input, members.id(), fresh);
  for (uint16_t i = 0; i < count; ++i) {
    if (!extraction.extract_image(i)) {
      return;
    }
  }
  if (extraction.remove_stale_members(count)) {
    out << "\nDone!\n";
  }
}

}  // namespace

int splayr_run(const Arguments& args, Host& host, Console& out) {
  print_banner(out, "Windows Icon extractor v" ICONTOOLS_VERSION);
  int status = EXIT_RUN_OVER;
  if (!check_arguments(args, host, out, USAGE, &status)) {
    return status;
  }
  const char* icon_path = args.values[0];
  PathBuffer& folder = run_memory().folder;
  if (find_icon_folder(icon_path, host, out, &folder)) {
    extract(icon_path, folder, host, out);
  }
  return EXIT_RUN_OVER;
}
