# Makes the release archives in BINARY_DIR (run by the target `package`, see
# packaging.cmake, which hands over the variables used here). Every archive
# is put together from a folder whose files have fixed modes (folders and
# programs 755, the rest 644) and the time of SOURCE_DATE_EPOCH (or now),
# in name order, by tools told to keep nothing of the builder: dpkg-deb with
# root as every owner, zip with no extra fields in UTC, tar with root as
# every owner and no name or time in the compressed stream. So the archives
# do not depend on the builder's time zone, umask, locale, folder or jobs.
cmake_minimum_required(VERSION 3.20)

set(epoch $ENV{SOURCE_DATE_EPOCH})
if(NOT epoch)
  string(TIMESTAMP epoch "%s" UTC)
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
# Sorting and messages as C has them, whatever the builder's locale.
set(ENV{LC_ALL} C)
set(ENV{TZ} UTC0)
set(work ${BINARY_DIR}/release)
file(REMOVE_RECURSE ${work})

# Runs a command in folder; stops with its output when it fails.
function(run folder)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${folder} RESULT_VARIABLE status
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${output}")
  endif()
endfunction()

# Gives every file below folder the fixed modes (programs: the files in a
# folder bin, and those named in the list runnable) and the time of epoch.
function(settle folder)
  file(GLOB_RECURSE files LIST_DIRECTORIES true ${folder}/*)
  foreach(path ${folder} ${files})
    get_filename_component(name ${path} NAME)
    if(IS_DIRECTORY ${path} OR path MATCHES "/bin/[^/]*$" OR name IN_LIST ARGN)
      file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  run(${folder} touch -h -d @${epoch} ${folder} ${files})
endfunction()

set(archives "")

# The Debian package.
set(root ${work}/deb)
set(doc ${root}/usr/share/doc/${PACKAGE})
file(MAKE_DIRECTORY ${root}/DEBIAN ${root}/usr/bin ${root}/usr/share/man/man1 ${doc})
string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(program ${programs})
  get_filename_component(name ${program} NAME)
  # Without symbols and without the compiler's notes, as Debian ships them.
  run(${work} ${STRIP} --strip-all --remove-section=.comment -o ${root}/usr/bin/${name} ${program})
endforeach()
foreach(page splayr gathr)
  file(COPY ${BINARY_DIR}/man/${page}.1.gz DESTINATION ${root}/usr/share/man/man1)
endforeach()
file(COPY_FILE ${SOURCE_DIR}/LICENSE ${doc}/copyright)
# CHANGELOG, as Debian has a native package's changelog; where the
# Maintainer has an address, each entry is signed with it.
file(READ ${SOURCE_DIR}/CHANGELOG changelog)
if(MAINTAINER MATCHES "<.+@.+>")
  string(REGEX REPLACE "\n -- [^\n]*  ([A-Z][a-z][a-z], )" "\n -- ${MAINTAINER}  \\1" changelog
    "${changelog}")
endif()
file(WRITE ${work}/changelog "${changelog}")
run(${work} sh -c "${GZIP} -9n -c '${work}/changelog' > '${doc}/changelog.gz'")

set(depends "libc6")
if(DPKG_SHLIBDEPS)
  # dpkg-shlibdeps wants a debian/control to be there, whatever it holds.
  file(WRITE ${work}/shlibs/debian/control "")
  execute_process(COMMAND ${DPKG_SHLIBDEPS} -O ${root}/usr/bin/splayr ${root}/usr/bin/gathr
    WORKING_DIRECTORY ${work}/shlibs OUTPUT_VARIABLE shlibs ERROR_QUIET)
  if(shlibs MATCHES "shlibs:Depends=([^\n]+)")
    set(depends ${CMAKE_MATCH_1})
  endif()
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB_RECURSE payload RELATIVE ${root} ${root}/usr/*)
list(SORT payload)
set(size 0)
set(sums "")
foreach(path ${payload})
  file(SIZE ${root}/${path} bytes)
  math(EXPR size "${size} + (${bytes} + 1023) / 1024")
  file(MD5 ${root}/${path} md5)
  string(APPEND sums "${md5}  ${path}\n")
endforeach()
file(WRITE ${root}/DEBIAN/md5sums "${sums}")
file(WRITE ${root}/DEBIAN/control "Package: ${PACKAGE}
Version: ${VERSION}
Architecture: ${architecture}
Maintainer: ${MAINTAINER}
Installed-Size: ${size}
Depends: ${depends}
Section: utils
Priority: optional
Description: take Windows icon files apart and put them back together
 splayr writes every image of a Windows icon file (.ico) into a folder beside
 it, one member file per image; gathr packs such a folder back into one icon
 file. Nothing is decoded: images move as opaque bytes, so a round trip is
 exact. The new icon replaces the old one only when it is complete.
")
settle(${root})
set(deb ${PACKAGE}_${VERSION}_${architecture}.deb)
run(${work} ${DPKG_DEB} --root-owner-group -Zxz --build ${root} ${BINARY_DIR}/${deb})
list(APPEND archives ${deb})

# The zips: the programs and README.TXT, the text of packaging/README-*.txt
# with the licence after it, each line ending in CR LF.
file(READ ${SOURCE_DIR}/LICENSE licence)
string(REPLACE "|" ";" zips "${ZIPS}")
foreach(zip ${zips})
  string(REGEX MATCH "^([a-z]+)=(.*)$" _ "${zip}")
  set(system ${CMAKE_MATCH_1})
  string(REPLACE "," ";" files "${CMAKE_MATCH_2}")
  set(folder ${work}/${system})
  file(MAKE_DIRECTORY ${folder})
  set(names "")
  foreach(file ${files})
    file(COPY ${file} DESTINATION ${folder})
    get_filename_component(name ${file} NAME)
    list(APPEND names ${name})
  endforeach()
  string(TOUPPER ${system} upper)
  file(READ ${SOURCE_DIR}/packaging/README-${upper}.txt text)
  string(REPLACE "@ICONTOOLS_VERSION@" "${VERSION}" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}${licence}")
  file(WRITE ${folder}/README.TXT "${text}")
  list(APPEND names README.TXT)
  settle(${folder})
  set(archive ${PACKAGE}-${VERSION}-${system}.zip)
  file(REMOVE ${BINARY_DIR}/${archive})
  run(${folder} ${ZIP} -X -D -q -9 ${BINARY_DIR}/${archive} ${names})
  list(APPEND archives ${archive})
endforeach()

# The static Linux programs: for each architecture, an archive of a folder
# of its name holding the programs, stripped, their manual pages, README.md
# and the licence.
string(REPLACE "|" ";" linux "${LINUX_BUILDS}")
foreach(build ${linux})
  string(REGEX MATCH "^([^=]+)=([^=]+)=(.*)$" _ "${build}")
  set(architecture ${CMAKE_MATCH_1})
  set(strip ${CMAKE_MATCH_2})
  string(REPLACE "," ";" files "${CMAKE_MATCH_3}")
  set(name ${PACKAGE}-${VERSION}-linux-${architecture})
  set(folder ${work}/linux-${architecture}/${name})
  file(MAKE_DIRECTORY ${folder})
  foreach(program ${files})
    get_filename_component(program_name ${program} NAME)
    run(${work} ${strip} --strip-all --remove-section=.comment -o ${folder}/${program_name}
      ${program})
  endforeach()
  foreach(page splayr gathr)
    file(COPY_FILE ${BINARY_DIR}/man/${page}.1 ${folder}/${page}.1)
  endforeach()
  file(COPY_FILE ${SOURCE_DIR}/README.md ${folder}/README.md)
  file(COPY_FILE ${SOURCE_DIR}/LICENSE ${folder}/LICENSE)
  settle(${work}/linux-${architecture} splayr gathr)
  set(archive ${name}.tar.gz)
  run(${work}/linux-${architecture} sh -c "${TAR} --create --format=gnu --sort=name --mtime=@${epoch} --owner=0 --group=0 --numeric-owner ${name} | ${GZIP} -9n > '${BINARY_DIR}/${archive}'")
  list(APPEND archives ${archive})
endforeach()

# The source: the files of the commit where the source is a git checkout,
# else every file of the source folder but the build's.
set(source ${PACKAGE}-${VERSION})
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT} ls-files WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE listed RESULT_VARIABLE status)
  string(REGEX REPLACE "\n$" "" listed "${listed}")
  string(REPLACE "\n" ";" listed "${listed}")
else()
  file(GLOB_RECURSE listed RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
  file(RELATIVE_PATH build_folder ${SOURCE_DIR} ${BINARY_DIR})
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" build_folder "${build_folder}")
  list(FILTER listed EXCLUDE REGEX "^(\\.git|${build_folder})/")
endif()
file(MAKE_DIRECTORY ${work}/source)
foreach(path ${listed})
  if(EXISTS ${SOURCE_DIR}/${path} AND NOT IS_DIRECTORY ${SOURCE_DIR}/${path})
    get_filename_component(parent ${work}/source/${source}/${path} DIRECTORY)
    file(COPY ${SOURCE_DIR}/${path} DESTINATION ${parent} FILE_PERMISSIONS OWNER_READ
      OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
# Scripts stay runnable: what git holds as executable, or what was.
foreach(path ${listed})
  if(EXISTS ${SOURCE_DIR}/${path})
    execute_process(COMMAND test -x ${SOURCE_DIR}/${path} RESULT_VARIABLE not_executable)
    if(not_executable EQUAL 0 AND NOT IS_DIRECTORY ${SOURCE_DIR}/${path})
      file(CHMOD ${work}/source/${source}/${path} PERMISSIONS OWNER_READ OWNER_WRITE
        OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endif()
endforeach()
set(archive ${source}.tar.gz)
run(${work}/source sh -c "${TAR} --create --format=gnu --sort=name --mtime=@${epoch} --owner=0 --group=0 --numeric-owner --mode=u+rwX,go=rX ${source} | ${GZIP} -9n > '${BINARY_DIR}/${archive}'")
list(APPEND archives ${archive})

# SHA256SUMS: a line for each archive, in name order.
list(SORT archives)
set(sums "")
foreach(archive ${archives})
  file(SHA256 ${BINARY_DIR}/${archive} sum)
  string(APPEND sums "${sum}  ${archive}\n")
endforeach()
file(WRITE ${BINARY_DIR}/SHA256SUMS "${sums}")
message(STATUS "Made in ${BINARY_DIR}:\n${sums}")
