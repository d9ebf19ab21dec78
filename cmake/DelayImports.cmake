# Delay-import libraries of the optional system functions that keelson
# (common/keelson.*) gives fallback routines.
#
#   include(cmake/DelayImports.cmake)
#   vel_add_delay_imports(<target>)
#
# builds one delay-import library per common/delayimp/<dll>.def with the
# toolchain's dlltool and makes <target> an INTERFACE library that links them.
# Every program that links <target> binds those functions at their first call
# through the run-time's __delayLoadHelper2 instead of at load time.
#
# The libraries are linked whole, from the link options (ahead of every object
# and library), so their definitions win over the ordinary import libraries
# whatever order the link line has. The link options also keep keelson's
# object in every program, so its start-up (the failure hook) always runs.
#
# dlltool (binutils 2.40) puts a delay-import library's address and name
# tables into .idata$N sections without the allocate flag, so the linker
# merges them into the ordinary import table with empty contents and every
# delayed call jumps to address 0. Each library is therefore rewritten with
# objcopy: the tables move to .didat$N (one data section of their own, as
# other toolchains lay delay imports out) with the flags of loaded data.
#
# GNU ld (2.40) does not fill the image's delay-load directory (data
# directory 13) either, so nothing that walks the image finds the delayed
# imports. dlltool puts each library's 32-byte descriptor into section .text$2;
# the linker sorts those sections together by name. The link options also take
# common/delayimp/DelayImportEnd.cpp whole, whose all-zero descriptor in
# .text$2z ends the array, and vel_set_delay_import_directory(<image target>)
# adds the post-link step (DelayImportDirectory.py) that points the directory
# at the array. vel_target_defaults adds that step to every program and DLL.
#
# The .def files carry the 32-bit stdcall decorations (Name@bytes); for a
# 64-bit target they are stripped first. Run as a script
# (cmake -DIN=<def> -DOUT=<def> -P DelayImports.cmake) this file does that
# stripping.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" text)
  string(REGEX REPLACE "@[0-9]+" "" text "${text}")
  file(WRITE "${OUT}" "${text}")
  return()
endif()

set(VEL_DELAY_IMPORTS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
set(VEL_DELAY_DIRECTORY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/DelayImportDirectory.py)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Points the delay-load directory of the linked image at its descriptors,
# after every link. Images without delay imports are left as they are.
function(vel_set_delay_import_directory target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${VEL_DELAY_DIRECTORY_SCRIPT} $<TARGET_FILE:${target}>
    COMMENT "Delay-load directory of ${target}"
    VERBATIM)
endfunction()

function(vel_add_delay_imports target)
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES ${VEL_TRIPLET}-dlltool dlltool REQUIRED)
  endif()
  if(NOT CMAKE_OBJCOPY)
    find_program(CMAKE_OBJCOPY NAMES ${VEL_TRIPLET}-objcopy objcopy REQUIRED)
  endif()
  set(table_flags contents,alloc,load,data)
  set(move_tables)
  foreach(n 2 4 5 6 7)
    list(APPEND move_tables --rename-section ".idata$${n}=.didat$${n},${table_flags}")
  endforeach()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(machine i386)
    set(symbol_prefix _)
  else()
    set(machine i386:x86-64)
    set(symbol_prefix "")
  endif()

  set(out_dir ${CMAKE_BINARY_DIR}/delayimp)
  file(MAKE_DIRECTORY ${out_dir})
  file(GLOB defs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/common/delayimp/*.def)
  set(libs)
  foreach(def IN LISTS defs)
    get_filename_component(name ${def} NAME_WE)
    string(MAKE_C_IDENTIFIER ${name} id)
    # The library's file name also names its descriptor symbols: keep it unique.
    set(lib ${out_dir}/libveldelay_${id}.a)
    if(machine STREQUAL i386)
      set(input ${def})
      set(strip_step)
    else()
      set(input ${out_dir}/${id}.def)
      set(strip_step COMMAND ${CMAKE_COMMAND} -DIN=${def} -DOUT=${input}
                             -P ${VEL_DELAY_IMPORTS_SCRIPT})
    endif()
    add_custom_command(OUTPUT ${lib}
      ${strip_step}
      COMMAND ${CMAKE_DLLTOOL} -m ${machine} -k -d ${input} -y ${lib}
              -t ${out_dir}/tmp_${id}
      COMMAND ${CMAKE_OBJCOPY} ${move_tables} ${lib}
      DEPENDS ${def} ${VEL_DELAY_IMPORTS_SCRIPT}
      COMMENT "Delay-import library for ${name}"
      VERBATIM)
    list(APPEND libs ${lib})
  endforeach()
  add_custom_target(${target}_build DEPENDS ${libs})

  # The zero descriptor that ends the array.
  add_library(${target}_end STATIC ${PROJECT_SOURCE_DIR}/common/delayimp/DelayImportEnd.cpp)
  vel_target_defaults(${target}_end)

  list(JOIN libs " " lib_words)
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_build)
  target_link_options(${target} INTERFACE
    "SHELL:-Wl,--whole-archive ${lib_words} $<TARGET_FILE:${target}_end> -Wl,--no-whole-archive"
    "LINKER:--undefined=${symbol_prefix}KeelsonUnitAnchor")
  # Named again as plain libraries (nothing more is taken from them) so that
  # programs are linked again when a library changes.
  target_link_libraries(${target} INTERFACE ${libs} ${target}_end)
endfunction()
