#include "pack/gathr_run.h"

#include <stdint.h>

#include "common/banner.h"
#include "common/copy_span.h"
#include "common/file.h"
#include "common/ico.h"
#include "common/names.h"
#include "common/path.h"
#include "pack/member_intake.h"
#include "pack/replacement.h"

namespace {

const char USAGE[] =
    "GATHR outfile.ico\n"
    "A directory with the same name will be read.\n"
    "Containing the same structure as produced by SPLAYR\n";

// The most entries an ICONDIR count can describe.
constexpr uint32_t MAX_MEMBERS = UINT16_MAX;

// How much of the written directory is read back at once in the data pass.
constexpr size_t DIRECTORY_WINDOW = FILE_BUFFER_BYTES / 16;

// Everything a run works in, fixed in size.
struct Memory {
  uint8_t work_buffer[COPY_CHUNK];
  uint8_t directory[DIRECTORY_WINDOW];
  uint8_t output[FILE_BUFFER_BYTES];
  uint8_t member[FILE_BUFFER_BYTES];
  PathBuffer folder;
  PathBuffer member_path;
  PathBuffer target;
  PathBuffer temporary;
  PathBuffer link;
};

Memory& run_memory() {
  static Memory memory;
  return memory;
}

// Packs one icon folder into the output, pass by pass.
class Packing {
 public:
  Packing(Host& host, Console& out, Memory& memory, const OpenFile& output)
      : host_(host),
        out_(out),
        memory_(memory),
        folder_(host, memory.folder, memory.member_path),
        output_(output),
        writer_(output, memory.output, sizeof memory.output) {}

  // Counts the members, ICON0 on, up to the first index with neither kind,
  // and stores the count in n. Returns false after printing the refusal of
  // a folder with more than one ICONDIR can describe.
  bool count_members(uint32_t* n);
  // Writes the ICONDIR of n images. Returns false after printing the failure.
  bool write_header(uint32_t n);
  // Writes the directory entry of every member, the images placed back to
  // back after the directory. Returns false after printing the failure.
  bool write_directory(uint32_t n);
  // Appends every member's image data, exactly as long as its entry says.
  // Returns false after printing the failure.
  bool write_images(uint32_t n);
  // Writes out what the buffer holds; false if any write failed.
  bool flush() { return writer_.flush(); }

 private:
  // Copies member i's image data; returns false after printing the failure.
  bool write_image(uint32_t i, Reader& directory);

  Host& host_;
  Console& out_;
  Memory& memory_;
  MemberFolder folder_;
  const OpenFile& output_;
  Writer writer_;
};

bool Packing::count_members(uint32_t* n) {
  Member member(host_);
  *n = 0;
  while (folder_.open_member(*n, &member)) {
    member.file.close();
    if (*n == MAX_MEMBERS) {
      out_ << "More than 65535 files found.\n";
      return false;
    }
    ++*n;
  }
  return true;
}

bool Packing::write_header(uint32_t n) {
  ICONDIR header = {{0, 0, 0, 0, 0, 0}};
  put_u16(&header[ICONDIR_TYPE], ICONDIR_TYPE_ICON);
  put_u16(&header[ICONDIR_COUNT], static_cast<uint16_t>(n));
  if (writer_.write(header.data(), header.size()) != header.size()) {
    out_ << "Error writing header in ICO file.\n";
    return false;
  }
  return true;
}

bool Packing::write_directory(uint32_t n) {
  uint64_t offset = entry_position(n);
  for (uint32_t i = 0; i < n; ++i) {
    Member member(host_);
    if (!folder_.open_member(i, &member)) {
      out_ << "Failed to open " << member.name.c_str() << " the second time???\n";
      return false;
    }
    Reader reader(member.file, memory_.member, sizeof memory_.member);
    ICONDIRENTRY entry;
    uint32_t advance = 0;
    const Refusal refusal =
        directory_entry_of(member, reader, &entry, &advance, memory_.work_buffer, out_);
    if (refusal != Refusal::NONE) {
      print_refusal(refusal, member, out_);
      return false;
    }
    if (offset + advance > UINT32_MAX) {
      out_ << TOO_LARGE_FOR_ICO;
      return false;
    }
    put_u32(&entry[ENTRY_IMAGE_OFFSET], static_cast<uint32_t>(offset));
    if (writer_.write(entry.data(), entry.size()) != entry.size()) {
      out_ << "Error writing entry " << i << " in ICO file.\n";
      return false;
    }
    offset += advance;
  }
  return true;
}

bool Packing::write_images(uint32_t n) {
  // The lengths to copy are read back from the directory already written,
  // so that memory stays the same whatever the member count.
  Reader directory(output_, memory_.directory, sizeof memory_.directory);
  for (uint32_t i = 0; i < n; ++i) {
    if (!write_image(i, directory)) {
      return false;
    }
  }
  return true;
}

bool Packing::write_image(uint32_t i, Reader& directory) {
  Member member(host_);
  if (!folder_.open_member(i, &member)) {
    out_ << "Failed to open " << member.name.c_str() << " the third time???\n";
    return false;
  }
  ICONDIRENTRY entry;
  directory.seek(entry_position(i));
  const bool recorded = directory.read(entry.data(), entry.size()) == entry.size();
  Reader reader(member.file, memory_.member, sizeof memory_.member);
  uint32_t count = 0;
  // A member that changed since its entry was written would no longer lie
  // where the directory says.
  CopyOutcome outcome = CopyOutcome::READER_FAILED;
  if (recorded && data_span_of(member, reader, &count) &&
      count == get_u32(&entry[ENTRY_BYTES_IN_RES])) {
    outcome = copy_span(reader, writer_, count, memory_.work_buffer);
  }
  if (outcome == CopyOutcome::READER_FAILED) {
    out_ << "Something messed up the data reader at " << member.name.c_str() << "\n";
    return false;
  }
  if (outcome == CopyOutcome::WRITER_FAILED) {
    out_ << "Error copying " << member.name.c_str() << "\n";
    return false;
  }
  return true;
}

// Packs the folder of icon_path into icon_path, printing progress and the
// first failure. An existing icon file changes only when the new one is
// complete.
void pack(const char* icon_path, Host& host, Console& out) {
  Memory& memory = run_memory();
  Replacement output(host, memory.target, memory.temporary, memory.link);
  if (!output.begin(icon_path)) {
    out << "Can't create the output file.\n";
    return;
  }
  PathBuffer& folder = memory.folder;
  folder.assign(icon_path, folder_length_of(icon_path, host));
  if (!host.is_usable_directory(folder.c_str())) {
    out << "Can't open directory " << folder.c_str() << "\n";
    return;
  }

  Packing packing(host, out, memory, output.file());
  uint32_t n = 0;
  if (!packing.count_members(&n)) {
    return;
  }
  if (n == 0) {
    out << "No files found.\n";
    return;
  }
  out << n << " files found.\n";

  if (!packing.write_header(n) || !packing.write_directory(n)) {
    return;
  }
  out << "Icon directory built.\n";
  // The data pass reads the directory back from the file.
  if (!packing.flush()) {
    out << "Error writing the output file.\n";
    return;
  }
  if (!packing.write_images(n)) {
    return;
  }
  if (!packing.flush() || !output.commit()) {
    out << "Error writing the output file.\n";
    return;
  }
  out << "Icon data sucessfully written.\n";
}

}  // namespace

int gathr_run(const Arguments& args, Host& host, Console& out) {
  print_banner(out, "Windows Icon packer v0.1");
  if (!check_arguments(args, out, USAGE)) {
    return EXIT_USAGE;
  }
  const char* icon_path = args.values[0];
  if (!check_path_length(icon_path, host, out)) {
    return EXIT_RUN_OVER;
  }
  pack(icon_path, host, out);
  // A read-only output is made writable even when the run failed, so that a
  // second run can replace it; never a link, directory or device.
  host.set_owner_read_write(icon_path);
  return EXIT_RUN_OVER;
}
