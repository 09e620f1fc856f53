# Unity build: each target's C++ sources are compiled in batches of BOARD_UNITY_BATCH files, one
# translation unit a batch, so that the headers (GoogleTest above all) are parsed once a batch
# rather than once a file. File-local names (anonymous namespaces, static functions, macros)
# then share a translation unit with the batch's other files: two files of one target that
# define the same one fail to compile with a redefinition. Rename one of them, or keep the file
# out of the batches:
#   set_source_files_properties(file.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Off by default until the whole suite has passed in it: a file-local helper of one file can
# also win another file's overload resolution without any error (one L2CAP case fails so).
# -DBOARD_UNITY_BATCH=0 puts each target's sources in one batch, which shows every collision
# at once.
option(BOARD_UNITY "Compile each target's sources in batches (unity build)" OFF)
set(BOARD_UNITY_BATCH 8 CACHE STRING "Source files per unity batch (0: a target's all)")
if(BOARD_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${BOARD_UNITY_BATCH})
endif()

# board_unity_targets(<dir> <var>): every target defined in <dir> and below that compiles.
function(board_unity_targets dir var)
  get_property(defined DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(targets "")
  foreach(target IN LISTS defined)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      list(APPEND targets ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    board_unity_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${var} ${targets} PARENT_SCOPE)
endfunction()

# board_unity_keep_wrapped_apart(): called once every target exists. The linker's --wrap only
# redirects references from other object files: a file that defines a wrapped function stays
# out of the batches, so that no call to it silently escapes the wrapper by sharing a
# translation unit with its definition. A definition is a line that starts with a declaration
# naming the function (a prototype counts too, which only keeps one file more apart).
function(board_unity_keep_wrapped_apart)
  if(NOT BOARD_UNITY)
    return()
  endif()
  board_unity_targets(${PROJECT_SOURCE_DIR} targets)
  set(wrapped "")
  foreach(target IN LISTS targets)
    get_target_property(options ${target} LINK_OPTIONS)
    string(REGEX MATCHALL "--wrap[=,][A-Za-z0-9_]+" found "${options}")
    foreach(option IN LISTS found)
      string(REGEX REPLACE "--wrap[=,]" "" symbol "${option}")
      list(APPEND wrapped ${symbol})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES wrapped)
  if(NOT wrapped)
    return()
  endif()
  set(patterns "")
  foreach(symbol IN LISTS wrapped)
    string(APPEND patterns "^[^[:space:]#/].*\\b${symbol}[[:space:]]*\\(\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/unity_wrapped_definitions.txt "${patterns}")
  foreach(target IN LISTS targets)
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(files "")
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
      list(APPEND files ${source})
    endforeach()
    if(NOT files)
      continue()
    endif()
    execute_process(COMMAND grep -slE -f ${CMAKE_BINARY_DIR}/unity_wrapped_definitions.txt -- ${files}
                    OUTPUT_VARIABLE naming OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(naming)
      string(REPLACE "\n" ";" naming "${naming}")
      set_source_files_properties(${naming} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
