# VelSetup.exe and what it carries as RCDATA resources: the six installer
# files (the engine archive "bin.7z" made by Debian's 7zz from this build's
# engine stand-in, the Flash archive "binFlash.7z" made from the Flash
# placeholder, 7zxa.dll, Pixwell.dll, libcurl.dll, zlib1.dll), the client's
# nine program files (the real VelClient.exe, QuillPatch.dll, bass.dll, the
# video codec's three files and the shared DLLs), the built-in skin with its
# fonts and icon, and the framework's cursors. A library this build could
# not make is carried as a text placeholder.
#
# The payload is copied into one folder first (custom commands know the
# targets that make the files); the resource scripts name those copies, and
# their objects depend on them, since windres does not scan dependencies.

find_program(VEL_7ZZ 7zz REQUIRED)
set(vel_payload_dir ${CMAKE_BINARY_DIR}/setuppayload)
set(vel_payload_missing ${PROJECT_SOURCE_DIR}/setup/program/MissingLibrary.txt)

add_custom_command(OUTPUT ${vel_payload_dir}/bin.7z ${vel_payload_dir}/binFlash.7z
  COMMAND ${CMAKE_COMMAND} -E make_directory ${vel_payload_dir}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${vel_payload_dir}/bin.7z ${vel_payload_dir}/binFlash.7z
  COMMAND ${VEL_7ZZ} a -bd ${vel_payload_dir}/bin.7z $<TARGET_FILE:libcef>
  COMMAND ${VEL_7ZZ} a -bd ${vel_payload_dir}/binFlash.7z
          ${PROJECT_SOURCE_DIR}/setup/program/FlashPlugin.txt
  DEPENDS libcef $<TARGET_FILE:libcef> ${PROJECT_SOURCE_DIR}/setup/program/FlashPlugin.txt
  COMMENT "Making VelSetup's installer archives" VERBATIM)

# Resource name = file name; the source is a target's file or a path.
set(vel_payload_entries "BIN.7Z=${vel_payload_dir}/bin.7z"
  "BINFLASH.7Z=${vel_payload_dir}/binFlash.7z")
set(vel_payload_outputs ${vel_payload_dir}/bin.7z ${vel_payload_dir}/binFlash.7z)
function(vel_payload_file name source)
  set(copy ${vel_payload_dir}/${name})
  if(TARGET ${source})
    set(file $<TARGET_FILE:${source}>)
    set(depends ${source} ${file})
  else()
    set(file ${source})
    set(depends ${source})
  endif()
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vel_payload_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${copy}
    DEPENDS ${depends} COMMENT "VelSetup's payload: ${name}" VERBATIM)
  string(TOUPPER ${name} upper)
  set(vel_payload_entries ${vel_payload_entries} "${upper}=${copy}" PARENT_SCOPE)
  set(vel_payload_outputs ${vel_payload_outputs} ${copy} PARENT_SCOPE)
endfunction()
foreach(entry IN ITEMS "VelClient.exe=VelClient" "Pixwell.dll=Pixwell"
        "QuillPatch.dll=QuillPatch" "bass.dll=bass" "xvid.ax=xvid_ax"
        "xvidcore.dll=xvidcore" "xvidvfw.dll=xvidvfw")
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 name)
  list(GET parts 1 target)
  if(TARGET ${target})
    vel_payload_file(${name} ${target})
  else()
    vel_payload_file(${name} ${vel_payload_missing})
  endif()
endforeach()
vel_payload_file(7zxa.dll ${CMAKE_BINARY_DIR}/7zxa.dll)
vel_payload_file(libcurl.dll ${CMAKE_BINARY_DIR}/libcurl.dll)
vel_payload_file(zlib1.dll ${CMAKE_BINARY_DIR}/zlib1.dll)
add_custom_target(vel_setup_payload DEPENDS ${vel_payload_outputs})
add_dependencies(vel_setup_payload vel_builtin_skin vel_setup_cursors)

# vel_add_velsetup(<target> <folder> [NAME=file ...]): VelSetup.exe with
# the payload in <folder>; each NAME=file carries that file as the resource
# NAME instead, and NAME= leaves the resource out (test variants: a damaged
# library, a missing archive). Source properties hold per folder: call it
# from the folder that builds it.
function(vel_add_velsetup target folder)
  set(entries ${vel_payload_entries})
  foreach(override IN LISTS ARGN)
    string(REPLACE "=" ";" parts ${override})
    list(GET parts 0 name)
    list(GET parts 1 file)
    string(TOUPPER ${name} name)
    list(FILTER entries EXCLUDE REGEX "^${name}=")
    if(NOT file STREQUAL "")
      list(APPEND entries "${name}=${file}")
    endif()
  endforeach()
  set(files ${PROJECT_SOURCE_DIR}/setup/program/VelSetup.rc
    ${PROJECT_SOURCE_DIR}/common/ProductVersion.h
    ${PROJECT_SOURCE_DIR}/setup/program/VelSetup.manifest ${vel_cursors_dir}/SetupCursors.rc
    ${vel_skin_dir}/BuiltinSkin.rc)
  # One script: the linker does not merge the resource sections of two.
  # A LANGUAGE line before each entry keeps windres from joining the
  # quoted names.
  set(rc "#include \"${PROJECT_SOURCE_DIR}/setup/program/VelSetup.rc\"\n")
  string(APPEND rc "#include \"${vel_cursors_dir}/SetupCursors.rc\"\n")
  string(APPEND rc "#include \"${vel_skin_dir}/BuiltinSkin.rc\"\n")
  foreach(entry IN LISTS entries)
    string(REPLACE "=" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 file)
    string(APPEND rc "LANGUAGE 0x09, 0x01\n\"${name}\" RCDATA \"${file}\"\n")
    list(APPEND files ${file})
  endforeach()
  set(script ${CMAKE_BINARY_DIR}/setupresources/${target}.rc)
  vel_write_if_changed(${script} "${rc}")
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${files}")
  add_executable(${target} WIN32 ${PROJECT_SOURCE_DIR}/setup/program/VelSetup.cpp ${script})
  vel_target_defaults(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/setup/program)
  add_dependencies(${target} vel_setup_payload)
  target_link_libraries(${target} PRIVATE setup)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME VelSetup RUNTIME_OUTPUT_DIRECTORY ${folder})
endfunction()

vel_add_velsetup(VelSetup ${CMAKE_BINARY_DIR})
