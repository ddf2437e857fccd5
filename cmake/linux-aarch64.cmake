# Builds the Linux programs for 64-bit ARM with Debian's cross compiler
# (g++-aarch64-linux-gnu), statically linked, so that they run on any
# aarch64 Linux and, here, through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(ICONTOOLS_STATIC ON CACHE BOOL "Link the Linux programs statically" FORCE)
