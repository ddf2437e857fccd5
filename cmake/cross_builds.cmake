# The Windows and DOS programs, each built from this same source by a build
# of its own with its cross compiler, when this build is for the machine it
# runs on: what the release archives ship, and what the Windows and DOS
# suites test. Sets ICONTOOLS_WINDOWS_BUILT with WIN32_DIR and WIN64_DIR (the
# 32-bit programs are shipped; the 64-bit build, which 64-bit Wine runs
# everywhere, also holds the test tools), and ICONTOOLS_DOS_BUILT with
# DOS_DIR; and the static Linux programs (see below).
include(ExternalProject)

set(ICONTOOLS_WINDOWS_BUILT OFF)
set(ICONTOOLS_DOS_BUILT OFF)
if(CMAKE_CROSSCOMPILING)
  return()
endif()

# What every such build is handed: no tests of its own, this build's warning
# setting, and the banner's date and time where this build fixes them.
set(ICONTOOLS_CROSS_ARGS
  -DICONTOOLS_TESTS=OFF
  -DICONTOOLS_WERROR=${ICONTOOLS_WERROR}
  "-DICONTOOLS_BUILD_DATE:STRING=${ICONTOOLS_BUILD_DATE}"
  "-DICONTOOLS_BUILD_TIME:STRING=${ICONTOOLS_BUILD_TIME}")

find_program(MINGW32_CXX i686-w64-mingw32-g++)
find_program(MINGW64_CXX x86_64-w64-mingw32-g++)
if(ICONTOOLS_WINDOWS_SUITE AND MINGW32_CXX AND MINGW64_CXX)
  foreach(arch i686 x86_64)
    # The Windows test tools, where there are tests.
    set(tools OFF)
    if(arch STREQUAL "x86_64" AND ICONTOOLS_TESTS)
      set(tools ON)
    endif()
    ExternalProject_Add(windows_${arch}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/windows-${arch}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-${arch}.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DICONTOOLS_WINDOWS_TOOLS=${tools}
        ${ICONTOOLS_CROSS_ARGS}
      BUILD_ALWAYS ON
      INSTALL_COMMAND "")
  endforeach()
  set(ICONTOOLS_WINDOWS_BUILT ON)
  set(WIN32_DIR ${CMAKE_BINARY_DIR}/windows-i686)
  set(WIN64_DIR ${CMAKE_BINARY_DIR}/windows-x86_64)
endif()

find_program(DOS_CXX clang++)
find_program(DOS_LLD ld.lld)
find_program(DOS_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14)
find_program(DOS_OBJDUMP objdump)
if(ICONTOOLS_DOS_SUITE AND DOS_CXX AND DOS_LLD AND DOS_OBJCOPY AND DOS_OBJDUMP)
  ExternalProject_Add(dos
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/dos
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/dos-i386.cmake
      ${ICONTOOLS_CROSS_ARGS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(ICONTOOLS_DOS_BUILT ON)
  set(DOS_DIR ${CMAKE_BINARY_DIR}/dos)
endif()

# The static Linux programs the release archives ship for any Linux: this
# machine's architecture, built by this compiler, and aarch64, built by
# Debian's cross compiler where it is installed. Sets ICONTOOLS_STATIC_BUILT
# with STATIC_DIR and ICONTOOLS_STATIC_ARCH, and ICONTOOLS_AARCH64_BUILT
# with AARCH64_DIR.
set(ICONTOOLS_STATIC_BUILT OFF)
set(ICONTOOLS_AARCH64_BUILT OFF)
if(NOT ICONTOOLS_STATIC_SUITE OR NOT ICONTOOLS_HOST STREQUAL "posix" OR ICONTOOLS_STATIC OR
   ICONTOOLS_SANITIZE OR ICONTOOLS_FUZZ)
  return()
endif()
set(ICONTOOLS_STATIC_ARGS
  -DCMAKE_BUILD_TYPE=Release
  -DICONTOOLS_STATIC=ON
  -DICONTOOLS_STATIC_SUITE=OFF
  -DICONTOOLS_WINDOWS_SUITE=OFF
  -DICONTOOLS_DOS_SUITE=OFF
  ${ICONTOOLS_CROSS_ARGS})
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LINK_OPTIONS -static)
check_cxx_source_compiles("int main() { return 0; }" ICONTOOLS_LINKS_STATICALLY)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(ICONTOOLS_LINKS_STATICALLY)
  set(ICONTOOLS_STATIC_ARCH ${CMAKE_SYSTEM_PROCESSOR})
  ExternalProject_Add(linux_static
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/linux-${ICONTOOLS_STATIC_ARCH}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} ${ICONTOOLS_STATIC_ARGS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(ICONTOOLS_STATIC_BUILT ON)
  set(STATIC_DIR ${CMAKE_BINARY_DIR}/linux-${ICONTOOLS_STATIC_ARCH})
else()
  message(STATUS "The static Linux programs will not be built: this compiler links nothing statically (Debian package libc6-dev).")
endif()
find_program(AARCH64_CXX aarch64-linux-gnu-g++)
if(AARCH64_CXX AND NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  ExternalProject_Add(linux_aarch64
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/linux-aarch64
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/linux-aarch64.cmake
      ${ICONTOOLS_STATIC_ARGS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(ICONTOOLS_AARCH64_BUILT ON)
  set(AARCH64_DIR ${CMAKE_BINARY_DIR}/linux-aarch64)
else()
  message(STATUS "The aarch64 Linux programs will not be built: install g++-aarch64-linux-gnu (Debian package) and configure again.")
endif()
