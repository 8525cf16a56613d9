# Cross build for the device's processor (32-bit ARM, hard-float) with Debian's cross compiler and
# its multiarch libraries (GoogleTest, GoogleMock, OpenSSL for armhf); programs built here run on
# the build machine under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes on every vector iterator passed by value that its ARM parameter passing changed in
# GCC 7.1; nothing here links against code built by an older compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Multiarch: armhf headers and libraries live beside the host's under /usr, in the
# arm-linux-gnueabihf folders; the cross compiler searches those itself.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config (which FindOpenSSL asks first) must answer for armhf, not for the build machine.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and GoogleTest's test discovery) run under the emulator, with the armhf loader and
# libraries of Debian's multiarch packages. TEST_EMULATOR tells the tests they run emulated (see
# platform/tests/test_util.h); programs a test starts itself inherit it and reach qemu-arm through
# binfmt_misc.
find_program(QEMU_ARM qemu-arm)
if(QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM} -E TEST_EMULATOR=qemu-arm)
endif()
