# The board: 32-bit ARMv5TE (ARM9) without floating-point unit, soft-float ABI (Debian armel).
# Its libraries come from the sysroot that scripts/setup unpacks.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

if(DEFINED ENV{BOARD_SYSROOT})
  set(BOARD_SYSROOT $ENV{BOARD_SYSROOT})
else()
  set(BOARD_SYSROOT /opt/vantor-armel-sysroot)
endif()
# Architecture-specific headers of the board's libraries (jconfig.h, ...).
set(board_flags "-march=armv5te -mfloat-abi=soft -idirafter ${BOARD_SYSROOT}/usr/include/arm-linux-gnueabi")
set(CMAKE_C_FLAGS_INIT "${board_flags}")
set(CMAKE_CXX_FLAGS_INIT "${board_flags}")
set(CMAKE_FIND_ROOT_PATH ${BOARD_SYSROOT} /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Header-only packages (Eigen) are the host's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(ENV{PKG_CONFIG_LIBDIR}
    "${BOARD_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${BOARD_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${BOARD_SYSROOT})
# -static-libgcc: without a floating-point unit every float operation is a call into libgcc's
# soft-float helpers; linked into each program and library they are reached by a direct call
# instead of through the PLT (about 6 % of the flight engine's step; -fno-plt on top saves
# under 1 % more and is not used).
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static-libgcc -Wl,-rpath-link,${BOARD_SYSROOT}/usr/lib/arm-linux-gnueabi -Wl,-rpath-link,${BOARD_SYSROOT}/lib/arm-linux-gnueabi")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")

# Tests run under the emulator, which names itself to them (testing/emulator.h). The sysroot's
# libraries are found in both its folders, those that others need too (libfdisk's libuuid), and
# iconv's character sets in its copy of the board's modules. Their temporary files go to a
# tmpfs (board-emulator.sh says why).
set(board_libraries ${BOARD_SYSROOT}/lib/arm-linux-gnueabi:${BOARD_SYSROOT}/usr/lib/arm-linux-gnueabi)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/board-emulator.sh
    -L /usr/arm-linux-gnueabi -E BOARD_EMULATOR=qemu-arm -E LD_LIBRARY_PATH=${board_libraries}
    -E GCONV_PATH=${BOARD_SYSROOT}/usr/lib/arm-linux-gnueabi/gconv)
