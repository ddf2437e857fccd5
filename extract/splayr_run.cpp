#include "extract/splayr_run.h"

#include <cstdint>

#include "common/banner.h"
#include "common/copy_span.h"
#include "common/file.h"
#include "common/host.h"
#include "common/ico.h"
#include "common/names.h"
#include "extract/report_entry.h"

namespace {

const char USAGE[] =
    "SPLAYR infile.ico\n"
    "A Directory will be created which contains the extracted files.\n";

// Reads and tests the input's ICONDIR. Returns the refusal to print, or
// nullptr with the image count stored in count.
const char* check_header(File& input, uint8_t* work_buffer, uint16_t* count) {
  const size_t got = input.read(work_buffer, ICONDIR_SIZE);
  if (got == 0 && !input.read_failed()) {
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

// Returns whether n bytes could be read into buffer from input's position pos.
bool read_at(File& input, uint64_t pos, uint8_t* buffer, size_t n) {
  return input.seek(pos) && input.read(buffer, n) == n;
}

// Writes image i of input into folder as its member file, printing its
// progress line. Returns false after printing the message of a failure.
bool extract_image(File& input, uint16_t i, const std::string& folder, uint8_t* work_buffer,
                   std::ostream& out) {
  out << "Extracting " << i << " ";
  ICONDIRENTRY entry;
  if (!read_at(input, entry_position(i), entry.data(), entry.size())) {
    out << "\nFailed to read icon entry.\n";
    return false;
  }
  report_entry(entry, out);
  const uint32_t length = get_u32(&entry[ENTRY_BYTES_IN_RES]);
  const uint32_t position = get_u32(&entry[ENTRY_IMAGE_OFFSET]);

  if (!read_at(input, position, work_buffer, PNG_LEAD.size())) {
    out << "\nFailed to do the PNG check!.\n";
    return false;
  }
  const MemberKind kind = matches(work_buffer, PNG_LEAD) ? MemberKind::PNG : MemberKind::ICO;
  out << (kind == MemberKind::PNG ? " PNG" : " DIB");

  const std::string name = member_name(i, kind);
  const std::string path = member_path(folder, name);
  File member = File::replace_output(path);
  if (!member.is_open()) {
    out << "\nCan't create file " << name << "\n";
    return false;
  }
  // Index i now has this kind of member only.
  const std::string other = member_path(folder, member_name(i, other_kind(kind)));
  if (host::exists(other)) {
    host::remove_file(other);
  }

  if (kind == MemberKind::ICO) {
    if (member.write(SINGLE_ICON_HEADER.data(), SINGLE_ICON_HEADER.size()) !=
        SINGLE_ICON_HEADER.size()) {
      out << "\nError writing ICON" << i << ".ICO header!\n";
      return false;
    }
    put_u32(&entry[ENTRY_IMAGE_OFFSET], SINGLE_ICON_PREFIX);
    if (member.write(entry.data(), entry.size()) != entry.size()) {
      out << "\nError writing ICON" << i << ".ICO headerentry!\n";
      return false;
    }
  }

  // A failed positioning is a failed read of the data.
  const CopyOutcome outcome = input.seek(position) ? copy_span(input, member, length, work_buffer)
                                                   : CopyOutcome::READER_FAILED;
  if (outcome == CopyOutcome::READER_FAILED) {
    out << "\nSomething messed up the data reader at " << name << "\n";
    return false;
  }
  if (outcome == CopyOutcome::WRITER_FAILED || !member.close()) {
    out << "\nError writing " << name << "\n";
    return false;
  }
  host::set_owner_read_write(path);
  out << "\n";
  return true;
}

// Removes the members an earlier extraction left from index first on, up to
// the first index that has neither kind, so that the folder holds exactly the
// images just extracted.
void remove_stale_members(const std::string& folder, uint32_t first) {
  for (uint32_t n = first;; ++n) {
    bool found = false;
    for (MemberKind kind : {MemberKind::ICO, MemberKind::PNG}) {
      const std::string path = member_path(folder, member_name(n, kind));
      if (host::exists(path)) {
        found = true;
        host::remove_file(path);
      }
    }
    if (!found) {
      return;
    }
  }
}

}  // namespace

int splayr_run(const std::vector<std::string>& args, std::ostream& out) {
  uint8_t work_buffer[COPY_CHUNK];

  print_banner(out, "Windows Icon extractor v0.1");
  if (!check_arguments(args, out, USAGE)) {
    return EXIT_USAGE;
  }
  const std::string& icon_path = args[0];

  File input = File::open_input(icon_path);
  if (!input.is_open()) {
    out << "Can't open the input file.\n";
    return EXIT_RUN_OVER;
  }
  uint16_t count = 0;
  if (const char* refusal = check_header(input, work_buffer, &count)) {
    out << refusal;
    return EXIT_RUN_OVER;
  }

  const std::string folder = folder_name_of(icon_path);
  host::make_directory(folder);
  if (!host::is_usable_directory(folder)) {
    out << "Failed to create directory " << folder << "\n";
    return EXIT_RUN_OVER;
  }
  out << "This file contains " << count << " icons.\n";

  for (uint16_t i = 0; i < count; ++i) {
    if (!extract_image(input, i, folder, work_buffer, out)) {
      return EXIT_RUN_OVER;
    }
  }
  remove_stale_members(folder, count);
  out << "\nDone!\n";
  return EXIT_RUN_OVER;
}
