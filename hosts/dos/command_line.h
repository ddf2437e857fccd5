// The DOS program's command line: the command tail, or CMDLINE where the
// tail is full.
#ifndef ICONTOOLS_HOSTS_DOS_COMMAND_LINE_H_
#define ICONTOOLS_HOSTS_DOS_COMMAND_LINE_H_

#include <stddef.h>
#include <stdint.h>

#include "core/host.h"
#include "hosts/dos/dos_host.h"
#include "hosts/dos/int21.h"

namespace dos_host {

// The command line: the command tail in the PSP at offset 80h (its length,
// then up to 126 characters), or, where the tail is full, the whole line
// from the environment's CMDLINE, where systems that take longer lines put
// it, the program's own name first. A line that was cut and cannot be had
// whole is known as such: an argument cut short names another file.
class CommandLine {
 public:
  // Takes the line in; returns false when it was cut and could not be had
  // whole.
  bool read() {
    const volatile uint8_t* psp = reinterpret_cast<const volatile uint8_t*>(0);
    size_t length = psp[0x80];
    const bool full = length >= 126;
    length = length > 126 ? 126 : length;
    for (size_t i = 0; i < length; ++i) {
      line_[i] = static_cast<char>(psp[0x81 + i]);
    }
    line_[length] = '\0';
    start_ = 0;
    return !full || from_environment(length);
  }

  // Splits the line into arguments: white space separates them; double
  // quotes keep a name with spaces (a long name) together.
  Arguments split() {
    size_t used = 0;
    for (const char* p = line_ + start_; *p != '\0';) {
      if (*p == ' ' || *p == '\t' || *p == '\r') {
        ++p;
        continue;
      }
      if (count_ > WORDS) {
        // More words than the table holds: a wrong argument count, and no
        // word is written past its end.
        break;
      }
      values_[count_++] = text_ + used;
      bool quoted = false;
      for (; *p != '\0' && *p != '\r' && (quoted || (*p != ' ' && *p != '\t')); ++p) {
        if (*p == '"') {
          quoted = !quoted;
        } else {
          text_[used++] = *p;
        }
      }
      text_[used++] = '\0';
    }
    return {count_, values_};
  }

 private:
  // Takes the line from CMDLINE, where it goes on as the tail's length
  // characters held in line_ begin; returns false when it cannot.
  bool from_environment(size_t tail_length) {
    const uint16_t environment = environment_segment();
    const uint16_t at = environment_value("CMDLINE=");
    return at != 0 && take_variable(environment, at, tail_length);
  }

  // Copies the value at offset at of environment into line_, with the
  // program's name skipped; returns false unless it is the tail's line.
  bool take_variable(uint16_t environment, uint16_t at, size_t tail_length) {
    char tail[127];
    copy_bytes(tail, line_, tail_length + 1);
    size_t length = 0;
    for (char c; (c = static_cast<char>(far_byte(environment, at + length))) != '\0'; ++length) {
      if (length + 1 >= sizeof line_) {
        return false;
      }
      line_[length] = c;
    }
    line_[length] = '\0';
    // The program's name: up to the first white space outside quotes.
    bool quoted = false;
    size_t name = 0;
    while (line_[name] != '\0' && (quoted || (line_[name] != ' ' && line_[name] != '\t'))) {
      quoted = line_[name++] == '"' ? !quoted : quoted;
    }
    start_ = name;
    return length - name >= tail_length && same_bytes(line_ + name, tail, tail_length);
  }

  char line_[512];  // the line as DOS gave it, from start_ on
  size_t start_ = 0;
  char text_[512];  // every argument, NUL-terminated, one after another
  // The most words taken: a line with more is a wrong argument count, told
  // by one word more in the table.
  static constexpr int WORDS = 64;
  const char* values_[WORDS + 1];
  int count_ = 0;
};

}  // namespace dos_host

#endif  // ICONTOOLS_HOSTS_DOS_COMMAND_LINE_H_
