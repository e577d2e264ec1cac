# Keeps the includes pointing down the layers.
#
#   cmake -DROOT=<tree> -P CheckLayers.cmake
#
# Reads every #include "..." of every source and header below ROOT (build
# folders and hidden folders aside) and fails, naming each offending line, when
# a file includes a library its layer may not use, when a quoted include names
# no library folder, or when a source file lies in no known layer. Angle-bracket
# includes are the system's and the packages' and are not checked.
#
# A file's layer is the longest prefix of its path in the table below; an
# included header's layer is its first folder (the application's libraries are
# named from app/, so "storage/VlxTrack.h" is the layer app/storage). Test code
# (a *_test.cpp, *Test.cpp or *_fuzz.cpp file, or a file in a testing/, tests/
# or fuzz/ folder) may also use the test support in tests/.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -P CheckLayers.cmake")
endif()

# layer -> the layers its files may include (their own layer always).
set(allowed_platform "")
set(allowed_engine platform)
set(allowed_wire platform)
set(allowed_imaging platform)
set(allowed_sqlite platform)
set(allowed_tests platform engine wire imaging)
set(allowed_app/capture platform)
# The localised resources decode the packaged images.
set(allowed_app/settings platform wire imaging)
set(allowed_app/device platform wire app/settings)
# The data layer keeps image bytes as received; the code that shows them decodes.
set(allowed_app/storage platform wire sqlite)
set(allowed_app/protocol platform wire)
# The handlers turn replies into stored objects, so they sit above both.
set(allowed_app/protocol-handlers platform wire app/protocol app/storage)
set(app_below_logic
  platform engine wire imaging sqlite app/capture app/settings app/device app/storage app/protocol
  app/protocol-handlers)
set(allowed_app/logic ${app_below_logic})
set(allowed_toolkit platform imaging)
set(allowed_app/shell ${app_below_logic} app/logic toolkit app/screens)
set(allowed_app/screens ${app_below_logic} app/logic toolkit app/shell)
set(allowed_cli ${app_below_logic} app/logic)
set(allowed_service platform engine wire imaging sqlite)
set(allowed_tools platform engine wire imaging toolkit)
# Tests that run the client against the service stand above both sides.
set(allowed_tests/interop ${app_below_logic} app/logic service tests)
# The screens' figures (the track list) run on the toolkit's headless screen;
# the window program's (start, result) drive its application manager.
set(allowed_bench ${app_below_logic} app/logic service tests toolkit app/screens app/shell)

set(layers
  platform engine wire imaging sqlite tests tests/interop toolkit cli service tools bench
  app/capture app/settings app/device app/storage app/protocol app/protocol-handlers app/logic
  app/shell app/screens)
set(app_layers capture settings device storage protocol protocol-handlers logic shell screens)

# Folders below ROOT that are no layer and hold no checked sources.
set(skipped_tops cmake scripts resources docs)
# Fixtures of this check itself: files that break the rules on purpose.
set(skipped_prefixes tests/layering/)

# The layer a header named by an include belongs to; empty when it names no
# library folder.
function(include_layer name out)
  set(result "")
  if(name STREQUAL "vxprint.h" OR name STREQUAL "vxprint_format.h")
    set(result engine)
  elseif(name MATCHES "^([^/]+)/(.+)$")
    set(first ${CMAKE_MATCH_1})
    set(rest ${CMAKE_MATCH_2})
    if(first STREQUAL "tests" AND rest MATCHES "^interop/")
      set(result tests/interop)
    elseif(first IN_LIST app_layers)
      set(result app/${first})
    elseif("${first}" IN_LIST layers)
      set(result ${first})
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The layer of a file of the tree (a path relative to ROOT); empty when none.
function(file_layer path out)
  set(result "")
  set(best 0)
  foreach(layer ${layers})
    string(LENGTH "${layer}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${layer}/" AND length GREATER best)
      set(result ${layer})
      set(best ${length})
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

file(GLOB tops LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
set(files "")
foreach(top ${tops})
  if(NOT IS_DIRECTORY ${ROOT}/${top} OR top MATCHES "^(build|\\.)" OR top IN_LIST skipped_tops)
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE ${ROOT}
    ${ROOT}/${top}/*.h ${ROOT}/${top}/*.hpp ${ROOT}/${top}/*.c ${ROOT}/${top}/*.cc
    ${ROOT}/${top}/*.cpp)
  list(APPEND files ${found})
endforeach()
list(SORT files)

set(problems 0)
set(checked 0)
foreach(path ${files})
  set(skip FALSE)
  foreach(prefix ${skipped_prefixes})
    string(FIND "${path}" "${prefix}" at)
    if(at EQUAL 0)
      set(skip TRUE)
    endif()
  endforeach()
  if(skip)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")

  file_layer("${path}" layer)
  if(NOT layer)
    message("${path}: lies in no layer of the table")
    math(EXPR problems "${problems} + 1")
    continue()
  endif()
  set(may ${layer} ${allowed_${layer}})
  if(path MATCHES "(_test|Test|_fuzz)\\.(cpp|cc|c)$" OR path MATCHES "/(testing|tests|fuzz)/")
    list(APPEND may tests)
  endif()

  file(STRINGS ${ROOT}/${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    if(NOT line MATCHES "\"([^\"]+)\"")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    include_layer("${name}" target)
    if(NOT target)
      message("${path}: #include \"${name}\" names no library folder")
      math(EXPR problems "${problems} + 1")
    elseif(NOT target IN_LIST may)
      message("${path}: #include \"${name}\": ${layer} may not use ${target}")
      math(EXPR problems "${problems} + 1")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no sources found below ${ROOT}")
endif()
if(problems GREATER 0)
  message(FATAL_ERROR "${problems} problem(s) against the layers in ${checked} files")
endif()
message("layers kept in ${checked} files")
