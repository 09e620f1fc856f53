# Unity build: each target's C and C++ sources compile in batches of BOARD_UNITY_BATCH files
# (0: all of a target's), one translation unit a batch, so that the headers (GoogleTest above
# all) are parsed once a batch rather than once a file. CMake's own properties say what is
# batched: UNITY_BUILD on a target; SKIP_UNITY_BUILD_INCLUSION on a file, with its reason beside
# it; UNITY_BUILD_MODE GROUP on a target and UNITY_GROUP on its files for batches chosen by
# hand. A file with compile options of its own compiles alone, as in CMake's batches. A file
# sees what the batch's earlier files declared for themselves: the file-local names of a
# batch's files (anonymous namespaces, statics, using-declarations and -directives, macros) are
# distinct, so that a clash is the compiler's error. -DBOARD_UNITY=OFF compiles every file alone.
option(BOARD_UNITY "Compile each target's sources in batches (unity build)" ON)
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

# board_unity_batches(): called once every target exists; writes the batches of the targets
# with UNITY_BUILD on, in the order of their sources, and turns CMake's own off. CMake's batches
# name their files by absolute path, so that a checkout in another folder would miss every
# batch in the compiler cache; these, in Batches/<target>/ of the target's build folder, name
# them relative to the batch. CMake 4.0's UNITY_BUILD_RELOCATABLE would replace this function.
function(board_unity_batches)
  if(NOT BOARD_UNITY)
    return()
  endif()
  board_unity_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(files "")
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "^\\$<" AND source MATCHES "\\.(c|cpp)$")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
        list(APPEND files ${source})
        list(APPEND owners_${source} ${target})
      endif()
    endforeach()
    set(files_${target} ${files})
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity)
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    get_target_property(mode ${target} UNITY_BUILD_MODE)
    get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(batch_dir ${binary_dir}/Batches/${target})
    set(batches "")
    set(count_c 0)
    set(count_cxx 0)
    foreach(source IN LISTS files_${target})
      set(skip OFF)
      foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS
                       COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value ${source} TARGET_DIRECTORY ${target} ${property})
        if(value)
          set(skip ON)
        endif()
      endforeach()
      get_source_file_property(group ${source} TARGET_DIRECTORY ${target} UNITY_GROUP)
      if(skip OR (mode STREQUAL "GROUP" AND NOT group))
        continue()
      endif()
      if(source MATCHES "\\.c$")
        set(language c)
      else()
        set(language cxx)
      endif()
      if(mode STREQUAL "GROUP")
        set(batch unity_${group}_${language}.${language})
      else()
        set(batch 0)
        if(size GREATER 0)
          math(EXPR batch "${count_${language}} / ${size}")
        endif()
        math(EXPR count_${language} "${count_${language}} + 1")
        set(batch unity_${batch}_${language}.${language})
      endif()
      list(APPEND batches ${batch})
      list(APPEND batch_${batch} ${source})
    endforeach()
    list(REMOVE_DUPLICATES batches)
    foreach(batch IN LISTS batches)
      list(LENGTH batch_${batch} length)
      if(length GREATER 1)
        set(content "/* generated by cmake/unity.cmake */\n")
        foreach(source IN LISTS batch_${batch})
          # One source property serves every target of a folder, and a source of several
          # targets compiles once for each: an object library compiles it once.
          if(NOT "${owners_${source}}" STREQUAL "${target}")
            message(SEND_ERROR "${source} is a source of ${owners_${source}}: make it an "
                               "object library of its own, or keep it out of the batches")
          endif()
          file(RELATIVE_PATH relative ${batch_dir} ${source})
          string(APPEND content "#include \"${relative}\"\n")
          set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                      PROPERTIES HEADER_FILE_ONLY ON)
        endforeach()
        # Rewritten only when it changes, so that a new configure rebuilds nothing.
        file(CONFIGURE OUTPUT ${batch_dir}/${batch} CONTENT "${content}" @ONLY)
        target_sources(${target} PRIVATE ${batch_dir}/${batch})
      endif()
      unset(batch_${batch})
    endforeach()
  endforeach()
endfunction()
