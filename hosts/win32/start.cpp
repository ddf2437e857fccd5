// The Win32 process's start, with no C runtime to set anything up: the
// console's handler installed, the command line split, then the run.
#include <windows.h>

#include "core/console.h"
#include "core/program.h"
#include "hosts/win32/command_line.h"
#include "hosts/win32/guard.h"
#include "hosts/win32/win32_host.h"

// The process starts here, with no C runtime to set anything up.
extern "C" [[noreturn]] void icontools_start() {
  static win32::Win32Host host;
  static win32::CommandLine command_line;
  SetConsoleCtrlHandler(win32::end_by_control, TRUE);
  win32::final_path_by_handle =
      reinterpret_cast<win32::FinalPathByHandle>(reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleW(L"KERNEL32.DLL"), "GetFinalPathNameByHandleW")));
  int status = 1;
  if (command_line.split()) {
    Console out(host);
    status = run_program(command_line.arguments(), host, out);
    out.flush();
  }
  ExitProcess(static_cast<UINT>(status));
}
