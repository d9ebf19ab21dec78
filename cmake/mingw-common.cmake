# Shared part of the mingw-w64 cross toolchains. The including file sets
# VEL_TRIPLET (i686-w64-mingw32 or x86_64-w64-mingw32) and the processor.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VEL_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEL_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VEL_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VEL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every test program runs through wine, with a prefix of the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/winewrap)
