# The release archives, made in the build folder by
# `cmake --build <build> --target package`: a Debian package of the Linux
# programs, their manual pages and changelog; an archive of the static Linux
# programs for each architecture built, with their manual pages, README and
# the licence; a zip of the 32-bit Windows programs and one of the DOS
# programs, each with a README.TXT (text with CR LF line ends; every name
# 8.3); an archive of the source; and SHA256SUMS.
# Where SOURCE_DATE_EPOCH is set, two builds of one source make them byte for
# byte alike, whatever the builder's time zone, umask, locale, folder and
# number of jobs (packaging/release.cmake says how).
set(ICONTOOLS_PACKAGE splayr-gathr)
set(ICONTOOLS_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${ICONTOOLS_PACKAGE})
set(ICONTOOLS_MAINTAINER "The splayr and gathr developers" CACHE STRING
  "The Debian package's Maintainer: a name, then an address in <> where there is one")

# The manual pages, with the version in them, compressed as Debian has them:
# no name or time in the compressed file.
find_program(GZIP gzip REQUIRED)
set(ICONTOOLS_VERSION ${PROJECT_VERSION})
foreach(page splayr gathr)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${GZIP} -9n -c ${CMAKE_BINARY_DIR}/man/${page}.1 > ${compressed}
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1)
  list(APPEND ICONTOOLS_MAN_PAGES ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${ICONTOOLS_MAN_PAGES})

# What `cmake --install` puts in place: the programs, their manual pages and
# the licence.
install(TARGETS splayr gathr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ICONTOOLS_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${ICONTOOLS_DOC_DIR} RENAME copyright)

# The tools the archives are made with, all of them Debian's.
find_program(DPKG_DEB dpkg-deb)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(ZIP zip)
find_program(TAR tar)
find_program(GIT git)
set(package_depends splayr gathr man_pages)
set(zips "")
if(NOT ICONTOOLS_WINDOWS_SUITE)
  message(STATUS "The Windows zip will not be made: the Windows programs are turned off (ICONTOOLS_WINDOWS_SUITE=OFF).")
elseif(NOT ICONTOOLS_WINDOWS_BUILT)
  message(STATUS "The Windows zip will not be made: install g++-mingw-w64-i686 and g++-mingw-w64-x86-64 (Debian packages) and configure again.")
elseif(NOT ZIP)
  message(STATUS "The Windows zip will not be made: install zip (Debian package) and configure again.")
else()
  list(APPEND zips "windows=${WIN32_DIR}/extract/SPLAYR.EXE,${WIN32_DIR}/pack/GATHR.EXE")
  list(APPEND package_depends windows_i686)
endif()
if(NOT ICONTOOLS_DOS_SUITE)
  message(STATUS "The DOS zip will not be made: the DOS programs are turned off (ICONTOOLS_DOS_SUITE=OFF).")
elseif(NOT ICONTOOLS_DOS_BUILT)
  message(STATUS "The DOS zip will not be made: install clang and lld (Debian packages) and configure again.")
elseif(NOT ZIP)
  message(STATUS "The DOS zip will not be made: install zip (Debian package) and configure again.")
else()
  list(APPEND zips "dos=${DOS_DIR}/extract/SPLAYR.COM,${DOS_DIR}/pack/GATHR.COM")
  list(APPEND package_depends dos)
endif()
string(REPLACE ";" "|" zips "${zips}")
# The static Linux programs, for any Linux of their architecture, each with
# the strip that reads its programs.
set(linux "")
if(ICONTOOLS_STATIC_BUILT)
  list(APPEND linux
    "${ICONTOOLS_STATIC_ARCH}=${CMAKE_STRIP}=${STATIC_DIR}/extract/splayr,${STATIC_DIR}/pack/gathr")
  list(APPEND package_depends linux_static)
else()
  message(STATUS "The static Linux archive will not be made: see above why its programs are not built.")
endif()
find_program(AARCH64_STRIP aarch64-linux-gnu-strip)
if(ICONTOOLS_AARCH64_BUILT AND AARCH64_STRIP)
  list(APPEND linux
    "aarch64=${AARCH64_STRIP}=${AARCH64_DIR}/extract/splayr,${AARCH64_DIR}/pack/gathr")
  list(APPEND package_depends linux_aarch64)
else()
  message(STATUS "The aarch64 Linux archive will not be made: install g++-aarch64-linux-gnu (Debian package) and configure again.")
endif()
string(REPLACE ";" "|" linux "${linux}")

if(NOT DPKG_DEB OR NOT TAR)
  message(STATUS "The release archives will not be made: install dpkg and tar (Debian packages) and configure again.")
  return()
endif()
# A build folder where CPack once made the archives holds its settings, and
# CMake keeps the target's name for CPack while they are there: they go.
file(REMOVE ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
add_custom_target(package
  COMMAND ${CMAKE_COMMAND}
    -D SOURCE_DIR=${PROJECT_SOURCE_DIR}
    -D BINARY_DIR=${CMAKE_BINARY_DIR}
    -D PACKAGE=${ICONTOOLS_PACKAGE}
    -D VERSION=${PROJECT_VERSION}
    -D "MAINTAINER=${ICONTOOLS_MAINTAINER}"
    -D PROGRAMS=$<TARGET_FILE:splayr>,$<TARGET_FILE:gathr>
    -D "ZIPS=${zips}"
    -D "LINUX_BUILDS=${linux}"
    -D DPKG_DEB=${DPKG_DEB}
    -D DPKG_SHLIBDEPS=${DPKG_SHLIBDEPS}
    -D STRIP=${CMAKE_STRIP}
    -D GZIP=${GZIP}
    -D ZIP=${ZIP}
    -D TAR=${TAR}
    -D GIT=${GIT}
    -P ${PROJECT_SOURCE_DIR}/packaging/release.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  VERBATIM)
add_dependencies(package ${package_depends})
