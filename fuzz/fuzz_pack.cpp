// Packing any folder: success means a directory that points exactly at the
// members' image bytes; failure leaves an existing icon file as it was.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ico.h"
#include "fuzz/fuzz_support.h"

namespace {

const Bytes OLD_ICON = "an icon file from before";

// Builds the folder "out" from the fuzz input: records of a control byte (bit
// 0: ICO or PNG, bits 1-3: index, bit 4: start with a valid prefix), a length
// byte and that many content bytes; of several records for one name, the
// last makes the file. Bit 7 of the first byte: an old out.ico.
void build_folder(std::string_view input, MemoryHost& host) {
  host.make_directory_tree("out");
  struct Record {
    bool present = false;
    uint8_t control = 0;
    std::string_view body;
  };
  Record records[16];
  size_t at = 0;
  while (at + 2 <= input.size()) {
    const uint8_t control = static_cast<uint8_t>(input[at]);
    const size_t length = static_cast<uint8_t>(input[at + 1]);
    records[control & 0x0F] = {true, control, input.substr(at + 2, length)};
    at += 2 + length;
  }
  for (const Record& record : records) {
    if (!record.present) {
      continue;
    }
    const bool ico = record.control & 1;
    const std::string_view body = record.body;
    Bytes contents;
    if (record.control & 0x10) {
      if (ico) {
        Bytes entry(body.substr(0, 8));
        entry.resize(8, '\0');
        contents = Bytes(SINGLE_ICON_HEADER.data(),
                         SINGLE_ICON_HEADER.data() + SINGLE_ICON_HEADER.size()) +
                   entry;
        for (int shift = 0; shift < 32; shift += 8) {
          contents += static_cast<char>((body.size() >> shift) & 0xFF);
        }
        contents += Bytes("\x16\0\0\0", 4);
      } else {
        contents = Bytes(PNG_LEAD.data(), PNG_LEAD.data() + PNG_LEAD.size());
      }
    }
    contents += body;
    host.write_file(std::string("out/ICON") + static_cast<char>('0' + ((record.control >> 1) & 7)) +
                        (ico ? ".ICO" : ".PNG"),
                    contents);
  }
  if (!input.empty() && (static_cast<uint8_t>(input[0]) & 0x80)) {
    host.write_file("out.ico", OLD_ICON);
  }
}

// Returns a digest of every file but out.ico, paths and contents, in any
// order: what a run may not change.
uint64_t digest_of_all_but_icon(const MemoryHost& host) {
  uint64_t digest = 0;
  host.for_each_file([&digest](std::string_view path, std::string_view contents) {
    if (path == "out.ico") {
      return;
    }
    uint64_t file = 1469598103934665603u;
    for (const std::string_view text : {path, contents}) {
      for (const char c : text) {
        file = (file ^ static_cast<uint8_t>(c)) * 1099511628211u;
      }
      file = (file ^ 0xFF) * 1099511628211u;
    }
    digest += file;
  });
  return digest;
}

// Stores in file member n's file as gathr takes it (ICO first); returns
// false when there is none.
bool member(const MemoryHost& host, uint32_t n, bool* ico, std::string_view* file) {
  for (const char* kind : {"ICO", "PNG"}) {
    if (host.file_at("out/ICON" + std::to_string(n) + "." + kind, file)) {
      *ico = kind[0] == 'I';
      return true;
    }
  }
  return false;
}

void check_packed(std::string_view icon, const MemoryHost& files) {
  require(icon.size() >= ICONDIR_SIZE && le_at(icon, 0, 2) == 0 && le_at(icon, 2, 2) == 1,
          "bad header");
  const uint32_t count = le_at(icon, ICONDIR_COUNT, 2);
  uint64_t offset = entry_position(count);
  bool ico = false;
  std::string_view file;
  for (uint32_t i = 0; i < count; ++i) {
    require(member(files, i, &ico, &file), "an entry without a member");
    const std::string_view image = file.substr(ico ? SINGLE_ICON_PREFIX : 0);
    const std::string_view entry = icon.substr(entry_position(i), ICONDIRENTRY_SIZE);
    require(le_at(entry, ENTRY_IMAGE_OFFSET, 4) == offset, "images not back to back");
    require(le_at(entry, ENTRY_BYTES_IN_RES, 4) == image.size(), "wrong length");
    require(icon.substr(offset, image.size()) == image, "entry points at other bytes");
    if (ico) {
      require(entry.substr(0, 12) == file.substr(ICONDIR_SIZE, 12), "ICO entry not kept");
    }
    offset += image.size();
  }
  require(offset == icon.size(), "bytes after the last image");
  require(!member(files, count, &ico, &file), "a member left out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  MemoryHost host;
  build_folder(input, host);
  const uint64_t before = digest_of_all_but_icon(host);
  std::string_view icon;
  const Bytes old = host.file_at("out.ico", &icon) ? Bytes(icon) : Bytes();
  const std::string_view report = run_gathr(host, "out.ico");
  const bool success = reports_success(report);
  require(report.find("sucessfully") == std::string_view::npos || success, "success in the middle");
  require(digest_of_all_but_icon(host) == before, "a member changed or something was left behind");
  const bool written = host.file_at("out.ico", &icon);
  if (success) {
    require(written, "no icon written");
    check_packed(icon, host);
  } else {
    require((written ? icon : std::string_view()) == old, "a failed run changed the icon file");
  }
  return 0;
}
