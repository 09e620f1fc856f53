# The maker's USB vendor id: the system daemon's USB gadget and accessories, the BLE relay's
# manufacturer data.
set(BOARD_USB_VENDOR_ID 0x2f1a CACHE STRING "USB vendor id of the maker's products")
if(BOARD_TESTS)
  enable_testing()
  if(CMAKE_CROSSCOMPILING)
    # The board has no packaged GoogleTest: build it from the source package.
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
  # The system's own interpreter for the oracles the tests call: the python3 first on PATH may
  # be a version manager's shim, which costs seconds a call on a loaded machine.
  find_program(BOARD_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
endif()

# board_test_support(<target>): the tests' own code (a test program, its fakes, fixtures and
# stubs), compiled with the options of test code (BOARD_TEST_CODE_OPTIONS).
function(board_test_support target)
  target_compile_options(${target} PRIVATE ${BOARD_TEST_CODE_OPTIONS})
endfunction()

# board_test_objects(<name> SOURCES <files...> [LIBS <targets...>]): test code that several
# programs link (a bench, a fixture, a recorder), compiled once into an object library; the
# folders of its sources are on the include path of the programs that link it.
function(board_test_objects name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${arg_SOURCES})
  board_test_support(${name})
  target_link_libraries(${name} PUBLIC ${arg_LIBS})
  foreach(source IN LISTS arg_SOURCES)
    cmake_path(GET source PARENT_PATH folder)
    cmake_path(ABSOLUTE_PATH folder)
    target_include_directories(${name} PUBLIC ${folder})
  endforeach()
endfunction()

# board_sim_code(<target>): the simulated board's code, compiled with BOARD_SIM_CODE_OPTIONS.
function(board_sim_code target)
  target_compile_options(${target} PRIVATE ${BOARD_SIM_CODE_OPTIONS})
endfunction()

# board_test(<name> SOURCES <files...> [LIBS <targets...>] [PROPERTIES <name value...>])
# One GoogleTest binary beside the code it tests, one CTest test that runs each case in a
# process of its own (platform/core/testing/each_case_main.cpp). Binaries run in parallel; a
# case gets TIMEOUT seconds (120 unless PROPERTIES says; five times that under the board's
# emulator), the other PROPERTIES go to the test
# (RESOURCE_LOCK real_time for binaries whose cases run real-time threads). A binary that does
# not run alone takes one of the "processors" that scripts/test gives CTest (unless PROPERTIES
# asks for other RESOURCE_GROUPS), and the platform's pinning to the board's processors is
# mapped onto those it was given (sim/preload/board_processors.cpp), as in a board program:
# binaries running at once never share a processor.
function(board_test name)
  if(NOT BOARD_TESTS)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} board-test-main sim-board-processors
                                        Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  board_test_support(${name})
  set(case_timeout 120)
  set(properties)
  set(one_processor TRUE)
  while(arg_PROPERTIES)
    list(POP_FRONT arg_PROPERTIES key value)
    if(key STREQUAL "TIMEOUT")
      set(case_timeout ${value})
    else()
      list(APPEND properties ${key} ${value})
    endif()
    if((key STREQUAL "RUN_SERIAL" AND value) OR key STREQUAL "RESOURCE_GROUPS")
      set(one_processor FALSE)
    endif()
  endwhile()
  if(one_processor)
    list(APPEND properties RESOURCE_GROUPS processors:1)
  endif()
  # Under the board's emulator a case runs up to tens of times slower than in the sanitizer
  # build (the vision's soft-float arithmetic: 56 s of processor for 1 s).
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    math(EXPR case_timeout "${case_timeout} * 5")
  endif()
  add_test(NAME ${name} COMMAND ${name} --board_each_case --board_case_timeout=${case_timeout})
  # The cases' own limits end a hung case; this one only a hung binary.
  set_tests_properties(${name} PROPERTIES TIMEOUT 3600 ${properties})
endfunction()

# board_wrap_c_calls(<target> <PRIVATE|INTERFACE> <calls...>): the calls of the C library or
# the kernel named here go to the target's __wrap_<call> (the C library's stays __real_<call>).
# The tree's only --wrap: no function of the project is wrapped. The Bluetooth stack's layers,
# and the stand-ins of its tests, meet through registered records. Where a program stands in
# for the project's own code at link time, it links a whole stand-in in place of a library
# that the code under test does not link itself: the flight engine's tests, stub managers and
# blocks (the engine constructs its managers itself, flight/README.md); the flight
# application's feature tests, a recording fake of the engine's facade
# (flight-acqcon-fake-engine); the stack's fuzz targets, the platform's UART calls
# (fuzz-uart-standin).
set(BOARD_WRAPPABLE_C_CALLS getrandom sqrtf sync)
function(board_wrap_c_calls target scope)
  foreach(call IN LISTS ARGN)
    if(NOT call IN_LIST BOARD_WRAPPABLE_C_CALLS)
      message(FATAL_ERROR "${target}: ${call} is not a C library call of BOARD_WRAPPABLE_C_CALLS")
    endif()
    target_link_options(${target} ${scope} LINKER:--wrap=${call})
  endforeach()
endfunction()

# board_sim_preload(<var>): what LD_PRELOAD must hold for a program to run on the simulated
# board; in a sanitizer build the sanitizer runtime comes first, as it must.
function(board_sim_preload var)
  set(preload $<TARGET_FILE:sim-board>)
  if(BOARD_SANITIZE)
    set(runtime libasan.so)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(runtime libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(preload "${asan}:${preload}")
  endif()
  set(${var} "${preload}" PARENT_SCOPE)
endfunction()

# device_tool(<name> ENTRY <function> SOURCES <files...> [LIBS <targets...>])
# device_tool(<name> ENTRY <function> CORE <library>)
# A command-line tool whose whole work is the C function ENTRY (argc, argv): the library
# <name>-core holds it, so that tests call it in-process, and the program <name> calls it.
# With CORE the program's entry lives in another tool's library.
function(device_tool name)
  cmake_parse_arguments(arg "" "ENTRY;CORE" "SOURCES;LIBS" ${ARGN})
  set(core ${arg_CORE})
  if(NOT core)
    set(core ${name}-core)
    add_library(${core} STATIC ${arg_SOURCES})
    target_include_directories(${core} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${core} PUBLIC ${arg_LIBS})
  endif()
  add_executable(${name} ${PROJECT_SOURCE_DIR}/device/tools/src/tool_entry.cpp)
  target_compile_definitions(${name} PRIVATE TOOL_ENTRY=${arg_ENTRY})
  target_link_libraries(${name} PRIVATE ${core})
endfunction()
