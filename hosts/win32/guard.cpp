// The guard of the Win32 host: the console's handler, and the host's calls
// that keep or hold what it removes.
#include "hosts/win32/guard.h"

namespace win32 {

wchar_t temporary_file[WIDE_UNITS];
volatile LONG temporary_armed = 0;

namespace {

volatile LONG interrupts_held = 0;
volatile LONG interrupting = 0;

}  // namespace

BOOL WINAPI end_by_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  InterlockedExchange(&interrupting, 1);
  while (InterlockedCompareExchange(&interrupts_held, 0, 0) != 0) {
    Sleep(10);
  }
  if (InterlockedCompareExchange(&temporary_armed, 0, 1) == 1) {
    // Created with FILE_SHARE_DELETE, it goes when its last handle closes.
    DeleteFileW(temporary_file);
  }
  return FALSE;
}

void Win32Host::keep_if_interrupted() {
  InterlockedExchange(&temporary_armed, 0);
}

// Holds nest: remove() holds them inside the replacement's hold.
void Win32Host::hold_interrupts() {
  if (InterlockedIncrement(&interrupts_held) == 1 &&
      InterlockedCompareExchange(&interrupting, 0, 0) != 0) {
    // Too late: the handler is ending the program.
    InterlockedDecrement(&interrupts_held);
    Sleep(INFINITE);
  }
}

void Win32Host::release_interrupts() {
  if (InterlockedDecrement(&interrupts_held) == 0 &&
      InterlockedCompareExchange(&interrupting, 0, 0) != 0) {
    // The handler acts now, and ends the program.
    Sleep(INFINITE);
  }
}

}  // namespace win32
