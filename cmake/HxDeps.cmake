# Third-party libraries. Native Linux takes Debian's packages; the other targets
# build cJSON from Debian's source package (fetched by scripts/setup into .deps)
# and GoogleTest from /usr/src/googletest.
set(HX_DEPS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/.deps CACHE PATH "Fetched third-party sources")

if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
  add_library(hx_cjson INTERFACE)
  target_link_libraries(hx_cjson INTERFACE PkgConfig::CJSON)
else()
  set(_cjson ${HX_DEPS_DIR}/cjson)
  if(NOT EXISTS ${_cjson}/cJSON.c)
    message(FATAL_ERROR "cJSON sources missing in ${_cjson}: run scripts/setup")
  endif()
  add_library(hx_cjson STATIC ${_cjson}/cJSON.c)
  # Same include form as Debian's package: <cjson/cJSON.h>.
  configure_file(${_cjson}/cJSON.h ${CMAKE_BINARY_DIR}/include/cjson/cJSON.h COPYONLY)
  target_include_directories(hx_cjson SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/include)
  target_compile_options(hx_cjson PRIVATE -w)
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    # Exported through a definition file under both names (src/CMakeLists.txt).
    target_compile_definitions(hx_cjson PUBLIC CJSON_HIDE_SYMBOLS)
  endif()
endif()

# cpp-httplib, the web console's HTTP server (and the tests' client): Debian's
# library on native Linux; elsewhere the header-only form from its source
# package (fetched by scripts/setup into .deps).
add_library(hx_httplib INTERFACE)
if(NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  target_link_libraries(hx_httplib INTERFACE PkgConfig::HTTPLIB)
else()
  set(_httplib ${HX_DEPS_DIR}/cpp-httplib)
  if(NOT EXISTS ${_httplib}/httplib.h)
    message(FATAL_ERROR "cpp-httplib sources missing in ${_httplib}: run scripts/setup")
  endif()
  configure_file(${_httplib}/httplib.h ${CMAKE_BINARY_DIR}/include/httplib/httplib.h COPYONLY)
  target_include_directories(hx_httplib SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/include/httplib)
  if(WIN32)
    target_link_libraries(hx_httplib INTERFACE ws2_32)
  endif()
endif()

# hx_export_cjson(target): the program exports cJSON's functions under their
# library names, where plugins that ship no JSON library find them. Debian's
# shared library offers them on native Linux; where cJSON is linked in
# statically, the program exports them itself: on 32-bit Windows through the
# definition file src/CMakeLists.txt writes (the stdcall names are decorated
# there), elsewhere from the dynamic symbol table.
function(hx_export_cjson target)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  elseif(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_def ${CMAKE_BINARY_DIR}/resources/cjson_exports.def)
    add_dependencies(${target} tolvex_exports)
    target_link_options(${target} PRIVATE ${_def})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_def})
  elseif(NOT WIN32)
    target_link_options(${target} PRIVATE "LINKER:--export-dynamic-symbol=cJSON_*")
  endif()
endfunction()

if(HX_HAVE_HTTP AND NOT WIN32)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
endif()

if(HX_BUILD_TESTS)
  if(NOT CMAKE_CROSSCOMPILING AND NOT HX_SANITIZE)
    find_package(GTest REQUIRED)
  else()
    # Built from source so that it matches this target's ABI and sanitizer flags.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    foreach(_lib gtest gtest_main gmock)
      if(NOT TARGET GTest::${_lib})
        add_library(GTest::${_lib} ALIAS ${_lib})
      endif()
    endforeach()
  endif()
  include(GoogleTest)
endif()
