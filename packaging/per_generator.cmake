# Read by CPack once for each generator: the Debian package holds the Linux
# programs, the zips the Windows and the DOS programs.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL linux)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL ${CPACK_ICONTOOLS_ZIPS})
endif()
