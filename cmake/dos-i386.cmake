# Builds the 16-bit DOS programs SPLAYR.COM and GATHR.COM with clang's real-
# mode code generation (-m16: 386 instructions under 16-bit segments) and
# ld.lld (Debian packages clang and lld):
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(ICONTOOLS_HOST dos)

set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
# Nothing of a C library exists here: only the compiler's own headers.
set(ICONTOOLS_DOS_FLAGS "-m16 -march=i386 -Oz -nostdlibinc -ffreestanding -fno-pic -fno-stack-protector \
-fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections -ftrap-function=abort \
-Werror=return-type")
set(CMAKE_CXX_FLAGS_INIT "${ICONTOOLS_DOS_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
# Every build type is built for size, clang's smallest (-Oz, which takes
# some 700 bytes off GATHR.COM where -Os would): a .COM has 64 KiB for
# everything.
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Oz")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Oz")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-Oz")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-Oz")
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-nostdlib -static -fuse-ld=lld -Wl,--gc-sections -Wno-unused-command-line-argument")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
