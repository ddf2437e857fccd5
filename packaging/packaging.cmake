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

# Puts into the zip of component the programs given and README.TXT: the
# text packaging/<readme> with the licence after it, each line ending in
# CR LF. Only for the zip, never installed by a plain `cmake --install`.
function(icontools_zip component readme)
  file(READ ${PROJECT_SOURCE_DIR}/packaging/${readme} text)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REPLACE "@ICONTOOLS_VERSION@" "${PROJECT_VERSION}" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}${licence}")
  set(folder ${CMAKE_BINARY_DIR}/packaging/${component})
  file(WRITE ${folder}/README.TXT "${text}")
  install(PROGRAMS ${ARGN} DESTINATION . COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${folder}/README.TXT DESTINATION . COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

set(ICONTOOLS_ZIPS)
if(ICONTOOLS_WINDOWS_BUILT)
  icontools_zip(windows README-WINDOWS.txt ${WIN32_DIR}/extract/SPLAYR.EXE
    ${WIN32_DIR}/pack/GATHR.EXE)
  list(APPEND ICONTOOLS_ZIPS windows)
else()
  message(STATUS "The Windows zip will not be made: install g++-mingw-w64-i686 and g++-mingw-w64-x86-64 (Debian packages) and configure again.")
endif()
if(ICONTOOLS_DOS_BUILT)
  icontools_zip(dos README-DOS.txt ${DOS_DIR}/extract/SPLAYR.COM ${DOS_DIR}/pack/GATHR.COM)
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
