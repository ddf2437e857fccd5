/*
 * Runs splayr on arbitrary input in a memory host and checks that what it printed and what it left
 * behind agree with its rules. The files are checked first, whatever the outcome; then the report
 * must be exactly one refusal or a well-formed run of progress lines. A refusal or a reported
 * failure is a valid result and gives false, while a broken rule goes to require or fail.
 */
#include "fuzz/extraction_check.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/ico.h"
#include "hosts/memory/plain_compare.h"

namespace {

// Each is compared with the whole report, so nothing may precede or follow it. The two "Not an
// Icon file" texts differ by a space: the first answers a nonzero reserved field, the second an
// unknown type.
const char* const HEADER_REFUSALS[] = {
    "Can't open the input file.\n",
    "The file is empty.\n",
    "The file is way too small.\n",
    "Not an Icon file.\n",
    "Mouse cursors are unsupported.\n",
    "Not an Icon file .\n",
    "Icon count is zero!\n",
    "The path is too long.\n",
};

// Returns the lines of text, which must end with a line end. The list is
// kept for the next run, which saves growing it again.
const std::vector<std::string_view>& lines_of(std::string_view text) {
  // The views point into text and the list is refilled by each call, so a result is good only
  // until the next call and while text lives.
  static std::vector<std::string_view> lines;
  lines.clear();
  size_t start = 0;
  // Empty lines are kept: "a\n\nb\n" gives "a", "" and "b". check_report needs the empty one
  // before "Done!".
  for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  require(start == text.size(), "output does not end with a line end");
  return lines;
}

bool starts_with(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && same_text(text.data(), head.data(), head.size());
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         same_text(text.data() + text.size() - tail.size(), tail.data(), tail.size());
}

// Returns whether text starts with the decimal number i followed by the
// character after, and stores what follows that character.
bool starts_with_index(std::string_view text, uint32_t i, char after, std::string_view* rest) {
  uint64_t n = 0;
  size_t at = 0;
  // Ten digits are enough for a 32-bit index, and n has 64 bits, so a larger number cannot wrap
  // round to equal i.
  while (at < text.size() && at < 10 && text[at] >= '0' && text[at] <= '9') {
    n = n * 10 + static_cast<uint64_t>(text[at++] - '0');
  }
  if (at == 0 || n != i || at >= text.size() || text[at] != after) {
    return false;
  }
  *rest = text.substr(at + 1);
  return true;
}

// Returns whether text starts with "ICON<i>." and stores what follows.
bool names_index(std::string_view text, uint32_t i, std::string_view* rest) {
  return starts_with(text, "ICON") && starts_with_index(text.substr(4), i, '.', rest);
}

// Returns whether line is one of the messages that end an image's extraction.
bool is_member_failure(std::string_view line, uint32_t i) {
  std::string_view rest;
  for (const std::string_view head :
       {"Can't create file ", "Can't remove file ", "Something messed up the data reader at ",
        "Error writing "}) {
    // names_index leaves only what follows the dot, so "Error writing ICON3.ICO header!" is tested
    // as "ICO header!". Only ICO members have a header to fail on.
    if (starts_with(line, head) && names_index(line.substr(head.size()), i, &rest) &&
        (rest == "PNG" || rest == "ICO" ||
         (head == "Error writing " && (rest == "ICO header!" || rest == "ICO headerentry!")))) {
      return true;
    }
  }
  return false;
}

// Returns whether line is "Extracting <i> " and what follows.
bool is_progress_line(std::string_view line, uint32_t i, std::string_view* rest) {
  return starts_with(line, "Extracting ") && starts_with_index(line.substr(11), i, ' ', rest);
}

// Checks the report of a run past the header; returns whether it says Done.
bool check_report(const std::vector<std::string_view>& lines) {
  require(!lines.empty() && starts_with(lines[0], "This file contains ") &&
              ends_with(lines[0], " icons."),
          "no count line");
  // "This file contains " is 19 characters long; stoul stops at the space before "icons.".
  const uint32_t count = static_cast<uint32_t>(std::stoul(std::string(lines[0].substr(19))));
  size_t at = 1;
  for (uint32_t i = 0;; ++i) {
    require(at < lines.size(), "report ends early");
    std::string_view described;
    require(i < count && is_progress_line(lines[at], i, &described), "bad progress line");
    const std::string_view line = lines[at];
    require(at + 1 < lines.size(), "progress line without an end");
    const std::string_view next = lines[at + 1];
    // The entry is described only once it has been read, so a bare "Extracting 3 " must be
    // followed by the entry failure as the last line.
    if (described.empty()) {
      require(next == "Failed to read icon entry." && at + 2 == lines.size(), "entry read");
      return false;
    }
    // The kind is printed after the PNG check, so a described entry without one means that check
    // could not read its 16 bytes.
    if (!ends_with(line, " PNG") && !ends_with(line, " DIB")) {
      require(next == "Failed to do the PNG check!." && at + 2 == lines.size(), "PNG check");
      return false;
    }
    if (is_member_failure(next, i)) {
      require(at + 2 == lines.size(), "more after a failure");
      return false;
    }
    // "Done!" is printed with a line end before it, which shows as an empty line after the last
    // progress line: at, at + 1 and at + 2 are the final three.
    if (i + 1 == count) {
      require(next.empty() && at + 3 == lines.size() && lines[at + 2] == "Done!", "no Done");
      return true;
    }
    // With images left, next has to be the progress line of image i + 1, which the next round
    // tests.
    ++at;
  }
}

// The input must be unchanged, and each other file must be a member in "in/", so the host may hold
// no unrelated files before the run.
void check_members(const MemoryHost& host, std::string_view input) {
  host.for_each_file([&input](std::string_view path, std::string_view contents) {
    if (path == "in.ico") {
      require(contents == input, "the input changed");
      return;
    }
    uint32_t n = 0;
    std::string_view kind;
    if (!starts_with(path, "in/") || !parse_member_name(path.substr(3), &n, &kind)) {
      fail("wrote outside the icon folder: " + std::string(path));
    }
    if (kind == "PNG") {
      // An entry may give a length below 16, and its member is then as short: only the bytes
      // present are compared with the lead.
      const size_t probe = std::min<size_t>(contents.size(), PNG_LEAD.size());
      require(std::memcmp(contents.data(), PNG_LEAD.data(), probe) == 0,
              "PNG member without the PNG lead");
    } else {
      // The size is tested first, since the header takes bytes 0 to 5 and the offset field bytes
      // 18 to 21.
      require(contents.size() >= SINGLE_ICON_PREFIX &&
                  matches(reinterpret_cast<const uint8_t*>(contents.data()), SINGLE_ICON_HEADER) &&
                  le_at(contents, ICONDIR_SIZE + ENTRY_IMAGE_OFFSET, 4) == SINGLE_ICON_PREFIX,
              "ICO member that is no one-image file with offset 22");
    }
  });
}

}  // namespace

bool extract_and_check(std::string_view input, MemoryHost& host) {
  host.write_file("in.ico", input);
  const std::string_view report = run_splayr(host, "in.ico");
  check_members(host, input);
  for (const char* refusal : HEADER_REFUSALS) {
    if (report == refusal) {
      // The header is tested before the folder is made, so "in" must not exist after a refusal,
      // nor may the caller have made it beforehand.
      require(!host.is_directory("in"), "a folder made for a refused file");
      return false;
    }
  }
  return check_report(lines_of(report));
}
