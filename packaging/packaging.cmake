# The release archives, made by `cmake --build <build> --target package`:
# a Debian package of the Linux programs and their manual pages, a zip of
# the 32-bit Windows programs and one of the DOS programs (each with a
# README.TXT, text with CR LF line ends, every name 8.3), and SHA256SUMS
# beside them. Where SOURCE_DATE_EPOCH is set, two builds of one source make
# them byte for byte alike.
set(ICONTOOLS_PACKAGE splayr-gathr)
set(ICONTOOLS_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${ICONTOOLS_PACKAGE})

# The Linux programs, their manual pages (compressed, as Debian has them,
# with no name or time in the compressed file) and the licence.
install(TARGETS splayr gathr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT linux)
find_program(GZIP gzip)
foreach(page splayr gathr)
  if(GZIP)
    set(compressed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${compressed}
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1)
    list(APPEND ICONTOOLS_MAN_PAGES ${compressed})
  else()
    list(APPEND ICONTOOLS_MAN_PAGES ${PROJECT_SOURCE_DIR}/man/${page}.1)
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${ICONTOOLS_MAN_PAGES})
install(FILES ${ICONTOOLS_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT linux)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${ICONTOOLS_DOC_DIR} RENAME copyright
  COMPONENT linux)

# Writes the README text of a zip, with the licence after it, to README.TXT
# in folder, each line ending in CR LF.
function(icontools_readme text folder)
  file(READ ${PROJECT_SOURCE_DIR}/packaging/${text} readme)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REPLACE "@ICONTOOLS_VERSION@" "${PROJECT_VERSION}" readme "${readme}")
  string(REPLACE "\n" "\r\n" readme "${readme}${licence}")
  file(WRITE ${folder}/README.TXT "${readme}")
endfunction()

# Only for the zips, never installed by a plain `cmake --install`.
set(ICONTOOLS_ZIPS)
if(ICONTOOLS_WINDOWS_BUILT)
  icontools_readme(README-WINDOWS.txt ${CMAKE_BINARY_DIR}/packaging/windows)
  install(PROGRAMS ${WIN32_DIR}/extract/SPLAYR.EXE ${WIN32_DIR}/pack/GATHR.EXE
    DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/windows/README.TXT
    DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  list(APPEND ICONTOOLS_ZIPS windows)
else()
  message(STATUS "The Windows zip will not be made: install g++-mingw-w64-i686 and g++-mingw-w64-x86-64 (Debian packages) and configure again.")
endif()
if(ICONTOOLS_DOS_BUILT)
  icontools_readme(README-DOS.txt ${CMAKE_BINARY_DIR}/packaging/dos)
  install(PROGRAMS ${DOS_DIR}/extract/SPLAYR.COM ${DOS_DIR}/pack/GATHR.COM
    DESTINATION . COMPONENT dos EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/dos/README.TXT
    DESTINATION . COMPONENT dos EXCLUDE_FROM_ALL)
  list(APPEND ICONTOOLS_ZIPS dos)
else()
  message(STATUS "The DOS zip will not be made: install clang and lld (Debian packages) and configure again.")
endif()

set(CPACK_PACKAGE_NAME ${ICONTOOLS_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The splayr and gathr developers")
set(CPACK_PACKAGE_CONTACT "The splayr and gathr developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "take Windows icon files apart and put them back together")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Programs without their symbols, as a distribution ships them.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
if(ICONTOOLS_ZIPS)
  list(APPEND CPACK_GENERATOR ZIP)
endif()
# One package a component; each generator makes its own (see
# per_generator.cmake), the archives holding their files at the top.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENTS_ALL linux ${ICONTOOLS_ZIPS})
set(CPACK_ICONTOOLS_ZIPS ${ICONTOOLS_ZIPS})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/per_generator.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/checksums.cmake)

set(CPACK_DEBIAN_LINUX_PACKAGE_NAME ${ICONTOOLS_PACKAGE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_COMPONENT_LINUX_DESCRIPTION
  "splayr writes every image of a Windows icon file (.ico) into a folder beside
it, one member file per image; gathr packs such a folder back into one icon
file. Nothing is decoded: images move as opaque bytes, so a round trip is
exact. The new icon replaces the old one only when it is complete.")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
endif()

set(CPACK_ARCHIVE_WINDOWS_FILE_NAME ${ICONTOOLS_PACKAGE}-${PROJECT_VERSION}-windows)
set(CPACK_ARCHIVE_DOS_FILE_NAME ${ICONTOOLS_PACKAGE}-${PROJECT_VERSION}-dos)
include(CPack)
