// What gathr does with one member file of the icon folder in each pass: opens
// it by index, turns it into its directory entry and finds its image bytes.
#ifndef ICONTOOLS_PACK_MEMBER_INTAKE_H_
#define ICONTOOLS_PACK_MEMBER_INTAKE_H_

#include <stdint.h>

#include "common/console.h"
#include "common/file.h"
#include "common/host.h"
#include "common/ico.h"
#include "common/names.h"
#include "common/path.h"

// A member file, open for reading.
struct Member {
  explicit Member(Host& host) : file(host, NO_FILE) {}

  OpenFile file;
  MemberKind kind = MemberKind::ICO;
  MemberName name;  // the member's name, or the PNG name when none opened
};

// Why a member cannot be packed.
enum class Refusal {
  NONE,
  TOO_SMALL,       // "ICON<n>.<kind> is way too small!"
  NOT_PNG,         // "ICON<n>.PNG is not a PNG file!"
  NOT_SINGLE_ICO,  // "ICON<n>.ICO is not vaild single ICO file!"
  TOO_LARGE,       // "Icon data too large for an ICO file."
};

// The refusal of images whose lengths or offsets do not fit in 32 bits.
extern const char TOO_LARGE_FOR_ICO[];

// Writes the message of refusal for member (named by member.name).
void print_refusal(Refusal refusal, const Member& member, Console& out);

// The icon folder whose members are taken in.
class MemberFolder {
 public:
  MemberFolder(Host& host, PathBuffer& folder, PathBuffer& member_path)
      : host_(host), folder_(folder), member_path_(member_path) {}

  // Opens member n, ICON<n>.ICO before ICON<n>.PNG, or only the given kind
  // when kind is not null. Returns false when none opens, with member->name
  // left as the PNG name.
  bool open_member(uint32_t n, Member* member, const MemberKind* only = nullptr);

 private:
  Host& host_;
  PathBuffer& folder_;
  PathBuffer& member_path_;
};

// Builds member n's directory entry (all but the image offset) in entry and
// stores in advance how many image bytes it adds to the output, reading the
// member through reader (which work_buffer serves as scratch). Returns the
// refusal; the 256x256 warning goes to out.
Refusal directory_entry_of(Member& member, Reader& reader, ICONDIRENTRY* entry, uint32_t* advance,
                           uint8_t* work_buffer, Console& out);

// Positions reader at member's first image byte and stores in count how many
// bytes to copy from there: a PNG member whole, an ICO member's declared
// image length from byte 22. Returns false when the count cannot be read or
// an ICO member's length no longer matches its declared image length.
bool data_span_of(Member& member, Reader& reader, uint32_t* count);

#endif  // ICONTOOLS_PACK_MEMBER_INTAKE_H_
