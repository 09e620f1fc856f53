include(GoogleTest)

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
endif()

# board_test(<name> SOURCES <files...> [LIBS <targets...>] [PROPERTIES <name value...>])
# One GoogleTest binary beside the code it tests; every case becomes its own CTest test so the
# whole suite runs in parallel. Cases are listed when CTest runs, never at build time.
# PROPERTIES go to every case (RESOURCE_LOCK real_time for cases that run real-time threads).
function(board_test name)
  if(NOT BOARD_TESTS)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${BOARD_TEST_CODE_OPTIONS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 ${arg_PROPERTIES})
endfunction()

# board_sim_preload(<var>): what LD_PRELOAD must hold for a program to run on the simulated
# board; in a sanitizer build the sanitizer runtime comes first, as it must.
function(board_sim_preload var)
  set(preload $<TARGET_FILE:sim-board>)
  if(BOARD_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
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
