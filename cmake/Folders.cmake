# One target for each folder of the library, all linked into libtarnwell.
#
#   tarnwell_folder(<name> <directory> [USES <name>...] [LIBRARIES <library>...]
#                   [EXTRA_HEADERS <folder of src/include/zarvtarnwell>...])
#
# Each folder gets an include directory of its own, made of links to its headers, and hands it on to
# the folders that use it. Including a header from higher up therefore does not compile.
#
#   <zarvtarnwell/platform/os/exec.h>   platform/os/exec.h                   installed
#   <zarvtarnwell/core/log.h>           src/include/zarvtarnwell/core/log.h  installed
#   "core/statement.h"                  src/lib/core/statement.h             private

function(_tarnwell_link_headers directory link)
  cmake_path(GET link PARENT_PATH parent)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${directory} ${link} SYMBOLIC)
endfunction()

function(tarnwell_folder name directory)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "USES;LIBRARIES;EXTRA_HEADERS")
  list(TRANSFORM arg_USES REPLACE "(.+)" "tarnwell_\\1_headers")

  set(view ${PROJECT_BINARY_DIR}/include/${name})
  if(directory MATCHES "^platform/")
    _tarnwell_link_headers(${directory} ${view}/zarvtarnwell/${directory})
  else()
    _tarnwell_link_headers(${directory} ${view}/${name})
    foreach(folder ${name} ${arg_EXTRA_HEADERS})
      _tarnwell_link_headers(src/include/zarvtarnwell/${folder} ${view}/zarvtarnwell/${folder})
    endforeach()
  endif()

  add_library(tarnwell_${name}_headers INTERFACE)
  target_include_directories(tarnwell_${name}_headers INTERFACE ${view})
  target_link_libraries(tarnwell_${name}_headers INTERFACE ${arg_USES} ${arg_LIBRARIES})

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${directory}/*.cpp)
  if(sources)
    add_library(tarnwell_${name} OBJECT ${sources})
    target_link_libraries(tarnwell_${name} PUBLIC tarnwell_${name}_headers)
    target_link_libraries(tarnwell PRIVATE tarnwell_${name})
  endif()
  target_include_directories(tarnwell INTERFACE $<BUILD_INTERFACE:${view}>)
endfunction()
