# Helpers that let a subsystem, a test folder or a program slot in with one call.

# Compile flags shared by every target of the project; a program or DLL also
# gets the post-link step that fills its delay-load directory
# (cmake/DelayImports.cmake), so every image helper has it.
function(vel_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_definitions(${target} PUBLIC
    UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${VEL_WERROR}>:-Werror>)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  get_target_property(type ${target} TYPE)
  if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    vel_set_delay_import_directory(${target})
  endif()
endfunction()

# vel_dll_base(<target> <address>)
# The preferred load address of one of our 32-bit DLLs. The linker's
# automatic bases (from a hash of the name, 0x61300000 upwards) are those of
# wine's own system DLLs too: a DLL whose range meets one of them is
# relocated at every load, its code then copied into private memory of each
# process. Ours sit below them, each in a slot of its own (0x40000000
# upwards, 16 MiB apart; libcurl.dll takes 0x47000000 in its recipe); 64-bit
# DLLs keep the linker's bases.
function(vel_dll_base target address)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,--image-base=${address})
  endif()
endfunction()

# vel_add_library(<name> DIRS <folder>... [LIBS <lib>...])
# A static library of every .cpp in the folders (new files are picked up
# by the next build without touching this file).
function(vel_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  vel_target_defaults(${name})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# vel_add_tests(<folder> [GROUP <group>] [TIMEOUT <seconds>] LIBS <lib>...)
# Each tests/<folder>/<Name>Test.cpp becomes the executable <Name>Test and
# the CTest test <group>.<Name>Test labelled <group> (the folder's name
# unless GROUP says otherwise), run under wine in the build folder with a
# time limit.
function(vel_add_tests folder)
  cmake_parse_arguments(ARG "" "TIMEOUT;GROUP" "LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_GROUP)
    set(ARG_GROUP ${folder})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*Test.cpp)
  foreach(source IN LISTS tests)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    vel_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vel_testsupport vel_testmain)
    # libcurl.dll and zlib1.dll beside the test programs, which bind them.
    if(TARGET vel_runtime_dlls)
      add_dependencies(${name} vel_runtime_dlls)
    endif()
    add_test(NAME ${ARG_GROUP}.${name} COMMAND ${name} --gtest_color=no
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${ARG_GROUP}.${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
      LABELS ${ARG_GROUP})
  endforeach()
  get_property(deferred DIRECTORY PROPERTY VEL_FOCUS_WORLD_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY VEL_FOCUS_WORLD_DEFERRED TRUE)
    cmake_language(DEFER CALL vel_focus_tests_own_world)
  endif()
endfunction()

# Run at the end of each test folder: the tests that hold the display-focus
# lock (they read the foreground window, the keyboard focus or the window
# under the pointer) run in a wine world of their own, one at a time, so
# that the windows the other tests show in parallel never reach them.
function(vel_focus_tests_own_world)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} RESOURCE_LOCK locks)
    if(locks AND "vel_display_focus" IN_LIST locks)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT VEL_TEST_WORLD=focus)
    endif()
  endforeach()
endfunction()

# vel_add_benchmarks(<folder> LIBS <lib>...)
# Each bench/<folder>/<Name>Bench.cpp becomes the executable <Name>Bench,
# built with everything else (unless VEL_BUILD_BENCHMARKS is off) and run
# only by the scripts beside it.
function(vel_add_benchmarks folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/${folder}/*Bench.cpp)
  foreach(source IN LISTS benches)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    vel_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    if(NOT VEL_BUILD_BENCHMARKS)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
endfunction()

# Writes a generated file at configure time only when its text changes, so
# that a configure run alone rebuilds nothing that depends on it.
function(vel_write_if_changed path text)
  file(WRITE "${path}.new" "${text}")
  configure_file("${path}.new" "${path}" COPYONLY)  # copies only a changed text
endfunction()
