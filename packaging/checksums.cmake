# Run by CPack after each generator, before its archives are moved beside
# those of the generators before it: writes SHA256SUMS there, a line for
# each archive of this version, in name order.
file(GLOB archives
  ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_*.deb
  ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-*.zip)
# The ones just made, where they are now, in place of any older copies.
set(names)
foreach(archive ${CPACK_PACKAGE_FILES} ${archives})
  get_filename_component(name ${archive} NAME)
  if(NOT name IN_LIST names)
    list(APPEND names ${name})
    set(path_of_${name} ${archive})
  endif()
endforeach()
list(SORT names)
set(sums "")
foreach(name ${names})
  file(SHA256 ${path_of_${name}} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
