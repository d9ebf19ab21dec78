# Debug support of programs and tests: detailed map files beside the
# executables, the raise-time stack capture, and the folder of the
# cross-built libraries for tests that load them.
#
#   include(cmake/MapFiles.cmake)
#   vel_add_map_file(<target>)     # <exe folder>/<name>.map after every link
#   vel_capture_raises(<target>)   # C++ throws pass through the stack recorder
#   vel_use_deps_dir(<target>)     # VEL_DEPS_DIR_W=L"Z:\\...\\<triplet>"
#   vel_debug_support(<target> [MAP] [RAISES] [DEPS])  # any of the three
#
# The map file is what common/DebugMapUtil reads: GNU ld writes its own map
# (-Map) while linking, and MapFiles.py turns it, together with the image's
# symbols (nm) and DWARF line table (objdump), into the detailed map format.
#
# vel_capture_raises links the program with --wrap=__cxa_throw, so that
# every C++ throw reaches __wrap___cxa_throw of common/DebugHookExceptUtil
# first (GCC's run time does not raise C++ exceptions through RaiseException
# on i686); --undefined keeps that unit in the program.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VEL_MAP_FILES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/MapFiles.py)

function(vel_add_map_file target)
  set(ld_map ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/${target}.ldmap)
  target_link_options(${target} PRIVATE "LINKER:-Map=${ld_map}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${VEL_MAP_FILES_SCRIPT}
            --ld-map ${ld_map} --image $<TARGET_FILE:${target}>
            --nm ${CMAKE_NM} --objdump ${CMAKE_OBJDUMP}
            --out $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map
    COMMENT "Detailed map file of ${target}"
    VERBATIM)
endfunction()

function(vel_capture_raises target)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(symbol_prefix _)
  else()
    set(symbol_prefix "")
  endif()
  target_link_options(${target} PRIVATE
    "LINKER:--wrap=__cxa_throw"
    "LINKER:--undefined=${symbol_prefix}__wrap___cxa_throw")
endfunction()

function(vel_use_deps_dir target)
  string(REPLACE "/" "\\\\" deps_win "Z:${VEL_DEPS_DIR}")
  target_compile_definitions(${target} PRIVATE VEL_DEPS_DIR_W=L"${deps_win}")
endfunction()

function(vel_debug_support target)
  cmake_parse_arguments(ARG "MAP;RAISES;DEPS" "" "" ${ARGN})
  if(ARG_MAP)
    vel_add_map_file(${target})
  endif()
  if(ARG_RAISES)
    vel_capture_raises(${target})
  endif()
  if(ARG_DEPS)
    vel_use_deps_dir(${target})
  endif()
endfunction()
