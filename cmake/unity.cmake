# Unity build: each target's C and C++ sources are compiled in batches of at most
# BOARD_UNITY_BATCH files, one translation unit a batch, so that the headers (GoogleTest above
# all) are parsed once a batch rather than once a file. board_unity_keep_apart() below chooses
# the batches so that no file sees another's file-local names, and keeps apart the files a
# batch would change silently. A file can still be kept out of the batches by hand:
#   set_source_files_properties(file.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# -DBOARD_UNITY=OFF compiles every file on its own. The sanitizer preset batches 16: its test
# programs instantiate the same templates (Eigen's, GoogleTest's) in every batch, and half as
# many batches compile the flight code's tests in about half the time.
option(BOARD_UNITY "Compile each target's sources in batches (unity build)" ON)
set(BOARD_UNITY_BATCH 8 CACHE STRING "Source files per unity batch (0: a target's all)")
if(BOARD_UNITY)
  # Marks every target as one to batch; board_unity_keep_apart() writes the batches.
  set(CMAKE_UNITY_BUILD ON)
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

# board_unity_members_apart(): the static libraries of the calling folder compile file by file.
# A program takes from an archive only the members it calls. Where a library's files call into
# libraries that not every program linking it links (the engine's files into the managers, the
# application's features into one another), a batch, one member, would bring those calls in.
function(board_unity_members_apart)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
endfunction()

# board_unity_keep_apart(): called once every target exists. A batch's files share one
# translation unit, so a file sees what the files before it declared for themselves: their
# anonymous namespace, statics, using-declarations and -directives, macros. cmake/unity_apart.py
# groups each target's files into batches none of whose files names what another declared for
# itself, keeps apart the files that define a function some test wraps with --wrap (calls from
# the same translation unit would escape the wrapper) and those whose macros or diagnostics
# would reach the others' headers, and names the macros to undefine after each file. What it
# decided, and why, is in the build folder's unity_apart.txt.
function(board_unity_keep_apart)
  if(NOT BOARD_UNITY)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  board_unity_targets(${PROJECT_SOURCE_DIR} targets)
  set(wrapped "")
  set(manifest "")
  set(batched "")
  foreach(target IN LISTS targets)
    get_target_property(options ${target} LINK_OPTIONS)
    string(REGEX MATCHALL "--wrap[=,][A-Za-z0-9_]+" found "${options}")
    foreach(option IN LISTS found)
      string(REGEX REPLACE "--wrap[=,]" "" symbol "${option}")
      list(APPEND wrapped ${symbol})
    endforeach()
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity)
      continue()
    endif()
    list(APPEND batched ${target})
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
      get_source_file_property(skip ${source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      # A file with options of its own compiles alone, as CMake's own batches keep it.
      foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(own ${source} TARGET_DIRECTORY ${target} ${property})
        if(own)
          set(skip ON)
        endif()
      endforeach()
      if(NOT skip)
        string(APPEND manifest "${target}\t${source}\n")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES wrapped)
  list(JOIN wrapped "\n" wrapped)
  file(WRITE ${CMAKE_BINARY_DIR}/unity_sources.txt "${manifest}")
  file(WRITE ${CMAKE_BINARY_DIR}/unity_wrapped.txt "${wrapped}\n")
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/unity_apart.py ${PROJECT_SOURCE_DIR}
                          ${CMAKE_BINARY_DIR}/unity_sources.txt ${CMAKE_BINARY_DIR}/unity_wrapped.txt
                          ${BOARD_UNITY_BATCH} ${CMAKE_BINARY_DIR}/unity_apart.txt
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake/unity_apart.py failed (${status})")
  endif()
  file(STRINGS ${CMAKE_BINARY_DIR}/unity_apart.txt lines)
  foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 kind)
    list(GET fields 1 target)
    list(GET fields 2 what)
    if(kind STREQUAL "group")
      list(GET fields 3 group)
      if(what MATCHES "\\.c$")
        set(group ${group}.c)
      else()
        set(group ${group}.cxx)
      endif()
      list(APPEND groups_${target} ${group})
      list(APPEND files_${target}_${group} ${what})
    elseif(kind STREQUAL "undef")
      string(APPEND undef_${target} "#undef ${what}\n")
    endif()
  endforeach()
  # The batches are written here rather than by CMake, whose batches name their files by
  # absolute path: a checkout in another folder would then miss every batch in the compiler
  # cache. These name them relative to the batch, inside the build folder.
  foreach(target IN LISTS batched)
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(batch_dir ${binary_dir}/Batches/${target})
    list(REMOVE_DUPLICATES groups_${target})
    foreach(group IN LISTS groups_${target})
      set(content "/* generated by cmake/unity.cmake */\n")
      foreach(source IN LISTS files_${target}_${group})
        file(RELATIVE_PATH relative ${batch_dir} ${source})
        string(APPEND content "\n#include \"${relative}\"\n${undef_${target}}")
        set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                    PROPERTIES HEADER_FILE_ONLY ON)
      endforeach()
      # Rewritten only when it changes, so that a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${batch_dir}/${group} CONTENT "${content}" @ONLY)
      target_sources(${target} PRIVATE ${batch_dir}/${group})
    endforeach()
  endforeach()
endfunction()
