#include "fuzz/extraction_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "common/ico.h"

namespace {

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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  require(start == text.size(), "output does not end with a line end");
  return lines;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Returns whether line is one of the messages that end an image's extraction.
bool is_member_failure(const std::string& line, uint32_t i) {
  const std::string n = std::to_string(i);
  for (const char* kind : {"PNG", "ICO"}) {
    const std::string name = "ICON" + n + "." + kind;
    if (line == "Can't create file " + name ||
        line == "Something messed up the data reader at " + name ||
        line == "Error writing " + name) {
      return true;
    }
  }
  return line == "Error writing ICON" + n + ".ICO header!" ||
         line == "Error writing ICON" + n + ".ICO headerentry!";
}

// Checks the report of a run past the header; returns whether it says Done.
bool check_report(const std::vector<std::string>& lines) {
  require(!lines.empty() && lines[0].compare(0, 19, "This file contains ") == 0 &&
              ends_with(lines[0], " icons."),
          "no count line");
  const uint32_t count = static_cast<uint32_t>(std::stoul(lines[0].substr(19)));
  size_t at = 1;
  for (uint32_t i = 0;; ++i) {
    require(at < lines.size(), "report ends early");
    const std::string prefix = "Extracting " + std::to_string(i) + " ";
    require(i < count && lines[at].compare(0, prefix.size(), prefix) == 0, "bad progress line");
    const std::string& line = lines[at];
    const std::string* next = at + 1 < lines.size() ? &lines[at + 1] : nullptr;
    require(next != nullptr, "progress line without an end");
    if (line == prefix) {
      require(*next == "Failed to read icon entry." && at + 2 == lines.size(), "entry read");
      return false;
    }
    if (!ends_with(line, " PNG") && !ends_with(line, " DIB")) {
      require(*next == "Failed to do the PNG check!." && at + 2 == lines.size(), "PNG check");
      return false;
    }
    if (is_member_failure(*next, i)) {
      require(at + 2 == lines.size(), "more after a failure");
      return false;
    }
    if (i + 1 == count) {
      require(*next == "" && at + 3 == lines.size() && lines[at + 2] == "Done!", "no Done");
      return true;
    }
    ++at;
  }
}

void check_members(const std::map<std::string, Bytes>& files, const Bytes& input) {
  for (const auto& [path, contents] : files) {
    if (path == "in.ico") {
      require(contents == input, "the input changed");
      continue;
    }
    if (path == "in/") {
      continue;
    }
    uint32_t n = 0;
    std::string kind;
    require(path.compare(0, 3, "in/") == 0 && parse_member_name(path.substr(3), &n, &kind),
            "wrote outside the icon folder: " + path);
    if (kind == "PNG") {
      const size_t probe = std::min<size_t>(contents.size(), PNG_LEAD.size());
      require(std::memcmp(contents.data(), PNG_LEAD.data(), probe) == 0,
              "PNG member without the PNG lead");
    } else {
      require(contents.size() >= SINGLE_ICON_PREFIX &&
                  matches(reinterpret_cast<const uint8_t*>(contents.data()), SINGLE_ICON_HEADER) &&
                  le_at(contents, ICONDIR_SIZE + ENTRY_IMAGE_OFFSET, 4) == SINGLE_ICON_PREFIX,
              "ICO member that is no one-image file with offset 22");
    }
  }
}

}  // namespace

bool extract_and_check(const Bytes& input, MemoryHost& host) {
  host.write_file("in.ico", input);
  const std::string report = run_splayr(host, "in.ico");
  check_members(host.files(), input);
  for (const char* refusal : HEADER_REFUSALS) {
    if (report == refusal) {
      require(host.files().count("in/") == 0, "a folder made for a refused file");
      return false;
    }
  }
  return check_report(lines_of(report));
}
