// What Ctrl+C, Ctrl+Break or closing the console leaves to remove: the
// guarded file, and the console's handler, which removes it before Windows
// ends the program. The handler runs on a thread of its own: while
// interrupts are held it waits, and a program that holds them once an
// interruption has begun waits for its end instead.
#ifndef ICONTOOLS_HOSTS_WIN32_GUARD_H_
#define ICONTOOLS_HOSTS_WIN32_GUARD_H_

#include <windows.h>

#include "hosts/win32/win32_host.h"

namespace win32 {

// The guarded file (the temporary file made last, or a member being
// written), and whether it is armed.
extern wchar_t temporary_file[WIDE_UNITS];
extern volatile LONG temporary_armed;

// Removes the guarded file, then lets Windows end the program as it would
// have, so that whoever started it sees how it ended.
BOOL WINAPI end_by_control(DWORD event);

}  // namespace win32

#endif  // ICONTOOLS_HOSTS_WIN32_GUARD_H_
