add_compile_options(-Wall -Wextra)
if(BOARD_WERROR)
  add_compile_options(-Werror)
endif()

if(BOARD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Clang's runtime as a shared library, as GCC's always is: the simulated board preloads it
  # ahead of itself into programs the build did not instrument (a board script's shell).
  # GNU gold links the large test programs in half the time of GNU ld, with the same archive
  # rules (LLVM's linker would take archive members GNU ld leaves out).
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-runtime-dir
                    OUTPUT_VARIABLE sanitizer_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libsan -Wl,-rpath,${sanitizer_runtime_dir} -fuse-ld=gold)
  endif()
endif()

# ThreadSanitizer cannot share a build with AddressSanitizer: it has a build folder of its own.
if(BOARD_TSAN)
  if(BOARD_SANITIZE)
    message(FATAL_ERROR "BOARD_TSAN and BOARD_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The sanitizer builds exist to run the tests: -O1 with line tables compiles in half the time
# of -O2 -g, and the reports still name file and line. At -O1 GCC's may-be-uninitialised,
# buffer-size and truncation analyses guess wrong; the board build at -O2 keeps those warnings.
if((BOARD_SANITIZE OR BOARD_TSAN) AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
    set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
    add_compile_options(-Wno-maybe-uninitialized -Wno-stringop-overflow -Wno-format-truncation)
    # The tests' own code (cases, fixtures, GoogleTest's templates) is most of what the build
    # compiles and little of what the run executes: -Og, which keeps the flow analyses of the
    # warnings, compiles it in two thirds of the time of -O1. The code under test stays at -O1.
    set(BOARD_TEST_CODE_OPTIONS -Og)
  else()
    set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG")
    set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG")
    # Clang's warnings do not hang on the optimiser: the tests' own code at -O0 compiles in
    # half the time of -O1, with every check of the sanitizers. Nor does it need the fuzzers'
    # coverage, which only the code under test carries.
    set(BOARD_TEST_CODE_OPTIONS -O0 -fno-sanitize=fuzzer-no-link)
    # Code under test whose speed no test needs at -O0 too, with the fuzzers' coverage: the
    # Bluetooth stack, whose tests are many short cases and whose flight, through the relay,
    # carries a few dozen packets a second.
    set(BOARD_UNTIMED_CODE_OPTIONS -O0)
    # The simulated board's own code (its plant and lockstep, its devices, the floor its camera
    # films) runs at every step of each real-time flight, in every program on the board, and no
    # fuzzer targets it: optimised, without the coverage.
    set(BOARD_SIM_CODE_OPTIONS -O2 -fno-sanitize=fuzzer-no-link)
  endif()
endif()
