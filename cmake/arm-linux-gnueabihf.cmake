# Cross build for the unit's processor (32-bit ARM, hard-float ABI) with
# Debian's arm-linux-gnueabihf toolchain. The target's libraries (expat, ALSA,
# GoogleTest) come from Debian multiarch packages (libexpat1-dev:armhf ...)
# under /usr/lib/arm-linux-gnueabihf; tools/setup-host.sh installs them.
#
#   cmake -S . -B build-arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Test programs run under qemu-arm user-mode emulation (CTest prefixes every
# test command with CMAKE_CROSSCOMPILING_EMULATOR). Tests labelled native-only
# cannot run that way: ctest -LE native-only.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(HX700_ARM_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${HX700_ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${HX700_ARM_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${HX700_ARM_TRIPLE})

# The C and C++ libraries the programs are linked with, and their loader
# (libc6-armhf-cross, libstdc++6-armhf-cross), live here; qemu-arm looks up
# the program's interpreter below this prefix first (QEMU_LD_PREFIX). The
# loader must then take the C library from the same folder: otherwise it finds
# the multiarch libc6:armhf (pulled in by the armhf -dev packages) through the
# host's loader cache, whose version differs, and threads crash.
set(HX700_ARM_SYSROOT /usr/${HX700_ARM_TRIPLE})
find_program(HX700_QEMU_ARM qemu-arm)
if(HX700_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HX700_QEMU_ARM} -L ${HX700_ARM_SYSROOT}
    -E LD_LIBRARY_PATH=${HX700_ARM_SYSROOT}/lib)
endif()

# Look for headers, libraries and packages of the target only: the host's
# multiarch folders must never be picked up by mistake.
set(CMAKE_FIND_ROOT_PATH ${HX700_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH
  /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake
  /usr/include/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${HX700_ARM_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The processor requires natural alignment for doubleword and multiple
# loads: a cast that raises the alignment of a pointer is a fault here.
set(CMAKE_C_FLAGS_INIT "-Wcast-align")
set(CMAKE_CXX_FLAGS_INIT "-Wcast-align")
