# The engine's C interface, generated from one member table
# (platform/cefapi/CEFAPI.members) by platform/cefapi/cefgen.py into
# <build>/generated/platform/cefapi: the engine structures, the export
# pointers, and the stand-in library's export list, prototypes and fills.
# The browser binding's wrapper family, and the browser client's events and
# handler classes (for the structures of client/browser/CEFClient.handlers),
# are generated from the same table by client/browser/cefgen_wrap.py into
# <build>/generated/client/browser.

set(VEL_GEN_DIR ${CMAKE_BINARY_DIR}/generated)
set(VEL_CEFAPI_GEN ${VEL_GEN_DIR}/platform/cefapi)
set(VEL_CEF_GEN ${VEL_GEN_DIR}/client/browser)
set(vel_cefapi_table ${PROJECT_SOURCE_DIR}/platform/cefapi/CEFAPI.members)
file(GLOB vel_libcef_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/libcef/*.cpp)
set(vel_cefapi_generated)
foreach(f CEFAPIStructs.h CEFAPIExports.h CEFAPIExports.inc
          libcef.def libcef-lacking.def LibCefExports.h LibCefStubs.cpp
          LibCefFill.h LibCefFill.cpp CEFAPIMemberCheck.h)
  list(APPEND vel_cefapi_generated ${VEL_CEFAPI_GEN}/${f})
endforeach()
add_custom_command(
  OUTPUT ${VEL_CEFAPI_GEN}/cefgen.stamp
  BYPRODUCTS ${vel_cefapi_generated}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/platform/cefapi/cefgen.py
          ${vel_cefapi_table} ${VEL_CEFAPI_GEN} ${vel_libcef_sources}
  COMMAND ${CMAKE_COMMAND} -E touch ${VEL_CEFAPI_GEN}/cefgen.stamp
  DEPENDS ${PROJECT_SOURCE_DIR}/platform/cefapi/cefgen.py
          ${PROJECT_SOURCE_DIR}/platform/cefapi/cefgen_fill.py
          ${vel_cefapi_table} ${vel_libcef_sources}
  COMMENT "Generating the engine interface from CEFAPI.members" VERBATIM)
add_custom_target(vel_cefapi_generated DEPENDS ${VEL_CEFAPI_GEN}/cefgen.stamp)

set(vel_cef_generated)
foreach(f CEFWrapFamily.h CEFWrapFamily.cpp CEFWrapOwn.h CEFWrapOwn.cpp CEFWrapOwnProbe.h
          CEFClientBase.h CEFClientBase.cpp CEFClientProbe.h)
  list(APPEND vel_cef_generated ${VEL_CEF_GEN}/${f})
endforeach()
add_custom_command(
  OUTPUT ${VEL_CEF_GEN}/cefgen.stamp
  BYPRODUCTS ${vel_cef_generated}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/client/browser/cefgen_wrap.py
          ${vel_cefapi_table} ${PROJECT_SOURCE_DIR}/client/browser/CEFClient.handlers
          ${VEL_CEF_GEN}
  COMMAND ${CMAKE_COMMAND} -E touch ${VEL_CEF_GEN}/cefgen.stamp
  DEPENDS ${PROJECT_SOURCE_DIR}/client/browser/cefgen_wrap.py
          ${PROJECT_SOURCE_DIR}/client/browser/cefgen_family.py
          ${PROJECT_SOURCE_DIR}/client/browser/cefgen_own.py
          ${PROJECT_SOURCE_DIR}/client/browser/cefgen_client.py
          ${PROJECT_SOURCE_DIR}/client/browser/CEFClient.handlers
          ${PROJECT_SOURCE_DIR}/platform/cefapi/cefgen.py ${vel_cefapi_table}
  COMMENT "Generating the browser binding's wrapper family from CEFAPI.members" VERBATIM)
add_custom_target(vel_cef_generated DEPENDS ${VEL_CEF_GEN}/cefgen.stamp)
add_dependencies(vel_cef_generated vel_cefapi_generated)

# Only the nlohmann folder is put on the stand-in's include path (a link in
# the build tree): /usr/include itself holds the host's C headers.
find_path(vel_nlohmann_parent nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(VEL_NLOHMANN_JSON_DIR ${CMAKE_BINARY_DIR}/include-nlohmann)
file(MAKE_DIRECTORY ${VEL_NLOHMANN_JSON_DIR})
file(CREATE_LINK ${vel_nlohmann_parent}/nlohmann ${VEL_NLOHMANN_JSON_DIR}/nlohmann SYMBOLIC)

# libcurl linked statically into the stand-in (the static archive of
# scripts/deps/curl.sh): its own fetches resolve names through the DLL's own
# getaddrinfo import.
set(VEL_CURL_STATIC_DIR ${VEL_DEPS_DIR}/curl)
if(NOT EXISTS ${VEL_CURL_STATIC_DIR}/lib/libcurl.a)
  message(FATAL_ERROR "libcurl.a is missing: ${VEL_CURL_STATIC_DIR} (run scripts/setup)")
endif()
function(vel_link_static_curl target)
  target_compile_definitions(${target} PRIVATE CURL_STATICLIB)
  target_include_directories(${target} SYSTEM PRIVATE ${VEL_CURL_STATIC_DIR}/include)
  target_link_libraries(${target} PRIVATE ${VEL_CURL_STATIC_DIR}/lib/libcurl.a
    /usr/${VEL_TRIPLET}/lib/libz.a ws2_32 crypt32 secur32 bcrypt advapi32)
endfunction()

# vel_add_libcef(<target> <def file> <output folder>)
# The stand-in libcef.dll (platform/libcef) with the exports of the .def.
function(vel_add_libcef target def folder)
  # The network error list is shared with the browser binding.
  add_library(${target} SHARED ${vel_libcef_sources} ${VEL_CEFAPI_GEN}/LibCefStubs.cpp
              ${VEL_CEFAPI_GEN}/LibCefFill.cpp ${def}
              ${PROJECT_SOURCE_DIR}/platform/cefapi/NetErrorList.cpp)
  vel_target_defaults(${target})
  target_include_directories(${target} PRIVATE ${VEL_GEN_DIR})
  # nlohmann-json (header-only, Debian's nlohmann-json3-dev) for the DevTools protocol.
  target_include_directories(${target} SYSTEM PRIVATE ${VEL_NLOHMANN_JSON_DIR})
  target_link_libraries(${target} PRIVATE kernel32 user32 gdi32 shell32 ole32 windowscodecs ws2_32)
  vel_link_static_curl(${target})
  vel_dll_base(${target} 0x40000000)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME libcef
    RUNTIME_OUTPUT_DIRECTORY ${folder} ARCHIVE_OUTPUT_DIRECTORY ${folder})
  add_dependencies(${target} vel_cefapi_generated)
endfunction()
