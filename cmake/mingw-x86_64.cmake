# Test-only target for machines whose kernel cannot run 32-bit code
# (scripts/test picks it then): the same sources built for 64-bit wine.
set(VEL_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
