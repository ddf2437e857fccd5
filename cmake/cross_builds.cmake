# The Windows and DOS programs, each built from this same source by a build
# of its own with its cross compiler, when this build is for the machine it
# runs on: what the release archives ship, and what the Windows and DOS
# suites test. Sets ICONTOOLS_WINDOWS_BUILT with WIN32_DIR and WIN64_DIR (the
# 32-bit programs are shipped; the 64-bit build, which 64-bit Wine runs
# everywhere, also holds the test tools), and ICONTOOLS_DOS_BUILT with
# DOS_DIR.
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
