// Packing any folder: success means a directory that points exactly at the
// members' image bytes; failure leaves an existing icon file as it was.
#include <cstddef>
#include <cstdint>
#include <map>

#include "common/ico.h"
#include "fuzz/fuzz_support.h"

namespace {

const Bytes OLD_ICON = "an icon file from before";

// Builds the folder "out" from the fuzz input: records of a control byte (bit
// 0: ICO or PNG, bits 1-3: index, bit 4: start with a valid prefix), a length
// byte and that many content bytes. Bit 7 of the first byte: an old out.ico.
void build_folder(const Bytes& input, MemoryHost& host) {
  std::map<std::string, Bytes> members;
  size_t at = 0;
  while (at + 2 <= input.size()) {
    const uint8_t control = static_cast<uint8_t>(input[at]);
    const size_t length = static_cast<uint8_t>(input[at + 1]);
    Bytes body = input.substr(at + 2, length);
    at += 2 + length;
    const bool ico = control & 1;
    Bytes contents;
    if (control & 0x10) {
      if (ico) {
        Bytes entry = body.substr(0, 8);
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
    members[std::string("ICON") + std::to_string((control >> 1) & 7) + (ico ? ".ICO" : ".PNG")] =
        contents + body;
  }
  host.make_directory_tree("out");
  for (const auto& [name, contents] : members) {
    host.write_file("out/" + name, contents);
  }
  if (!input.empty() && (static_cast<uint8_t>(input[0]) & 0x80)) {
    host.write_file("out.ico", OLD_ICON);
  }
}

// Returns member n's file as gathr takes it (ICO first), or nullptr.
const Bytes* member(const std::map<std::string, Bytes>& files, uint32_t n, bool* ico) {
  for (const char* kind : {"ICO", "PNG"}) {
    const auto found = files.find("out/ICON" + std::to_string(n) + "." + kind);
    if (found != files.end()) {
      *ico = kind[0] == 'I';
      return &found->second;
    }
  }
  return nullptr;
}

void check_packed(const Bytes& icon, const std::map<std::string, Bytes>& files) {
  require(icon.size() >= ICONDIR_SIZE && le_at(icon, 0, 2) == 0 && le_at(icon, 2, 2) == 1,
          "bad header");
  const uint32_t count = le_at(icon, ICONDIR_COUNT, 2);
  uint64_t offset = entry_position(count);
  bool ico = false;
  for (uint32_t i = 0; i < count; ++i) {
    const Bytes* file = member(files, i, &ico);
    require(file != nullptr, "an entry without a member");
    const Bytes image = ico ? file->substr(SINGLE_ICON_PREFIX) : *file;
    const Bytes entry = icon.substr(entry_position(i), ICONDIRENTRY_SIZE);
    require(le_at(entry, ENTRY_IMAGE_OFFSET, 4) == offset, "images not back to back");
    require(le_at(entry, ENTRY_BYTES_IN_RES, 4) == image.size(), "wrong length");
    require(icon.compare(offset, image.size(), image) == 0, "entry points at other bytes");
    if (ico) {
      require(entry.compare(0, 12, *file, ICONDIR_SIZE, 12) == 0, "ICO entry not kept");
    }
    offset += image.size();
  }
  require(offset == icon.size(), "bytes after the last image");
  require(member(files, count, &ico) == nullptr, "a member left out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(reinterpret_cast<const char*>(data), size);
  MemoryHost host;
  build_folder(input, host);
  const auto before = host.files();
  const std::string report = run_gathr(host, "out.ico");
  auto after = host.files();
  const bool success = report.size() >= 31 &&
                       report.substr(report.size() - 31) == "Icon data sucessfully written.\n";
  require(report.find("sucessfully") == std::string::npos || success, "success in the middle");
  for (const auto& [path, contents] : after) {
    require(path == "out.ico" || before.count(path) == 1, "left behind: " + path);
  }
  if (success) {
    check_packed(after["out.ico"], after);
  } else {
    const auto old = before.find("out.ico");
    require(after["out.ico"] == (old == before.end() ? Bytes() : old->second),
            "a failed run changed the icon file");
  }
  return 0;
}
