// What gathr does with one member file of the icon folder in each pass: opens
// it by index, turns it into its directory entry and finds its image bytes.
#ifndef ICONTOOLS_PACK_MEMBER_INTAKE_H_
#define ICONTOOLS_PACK_MEMBER_INTAKE_H_

#include <cstdint>
#include <ostream>
#include <string>

#include "common/file.h"
#include "common/ico.h"
#include "common/names.h"

// The refusal of images whose lengths or offsets do not fit in 32 bits.
extern const char TOO_LARGE_FOR_ICO[];

struct Member {
  File file;
  MemberKind kind = MemberKind::ICO;
  std::string name;  // the member's name, or the PNG name when none opened
};

// Opens member n of folder, ICON<n>.ICO before ICON<n>.PNG. Returns false when
// neither opens, with member->name left as the PNG name.
bool open_member(const std::string& folder, uint32_t n, Member* member);

// Builds member n's directory entry (all but the image offset) in entry and
// stores in advance how many image bytes it adds to the output. Returns the
// refusal to print, or an empty string; the 256x256 warning goes to out.
std::string directory_entry_of(Member& member, uint32_t n, ICONDIRENTRY* entry, uint32_t* advance,
                               uint8_t* work_buffer, std::ostream& out);

// Positions member at its first image byte and stores in count how many bytes
// to copy from there. Returns false when the count cannot be read.
bool data_span_of(Member& member, uint32_t* count);

#endif  // ICONTOOLS_PACK_MEMBER_INTAKE_H_
