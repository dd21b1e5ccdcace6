# The device: 32-bit big-endian PowerPC, on every processor of the router family. Selects the
# device side of the platform seam (processor version register, flash driver query).
#
# The e300 and 460 cores have the classic floating-point unit and the e500 cores do not, so
# nothing here may use it: the compiler is the soft-float powerpc-linux-musl GCC that
# scripts/cross-toolchain.sh builds from Debian's sources (INSTALLER_DEVICE_TOOLCHAIN, the
# directory it prints; or powerpc-linux-musl-gcc on PATH), with musl as the C library. Every
# program is linked statically against zlib and libsodium built with it (scripts/cross-libs.sh
# puts them in INSTALLER_TARGET_SYSROOT; OpenSSL beside them serves the tests alone). Flash is
# small: each function and datum gets a section of its own so that the linker drops whatever
# nothing calls, and segments are aligned to the 4 KiB pages of these processors rather than
# the 64 KiB that pads a small static program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(INSTALLER_DEVICE_TOOLCHAIN "" CACHE PATH "The powerpc-linux-musl toolchain (scripts/cross-toolchain.sh prints it)")
set(INSTALLER_TARGET_SYSROOT "" CACHE PATH "zlib, libsodium and OpenSSL for the device (scripts/cross-libs.sh)")
# try_compile projects read this file again; they get the values through this list.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES INSTALLER_DEVICE_TOOLCHAIN INSTALLER_TARGET_SYSROOT)

if(INSTALLER_DEVICE_TOOLCHAIN)
  set(tools ${INSTALLER_DEVICE_TOOLCHAIN}/bin/powerpc-linux-musl-)
else()
  find_program(ORV_MUSL_GCC powerpc-linux-musl-gcc REQUIRED)
  get_filename_component(tools ${ORV_MUSL_GCC} DIRECTORY)
  set(tools ${tools}/powerpc-linux-musl-)
endif()
set(CMAKE_C_COMPILER ${tools}gcc)
set(CMAKE_CXX_COMPILER ${tools}g++)
set(ORV_OBJDUMP ${tools}objdump)

set(CMAKE_FIND_ROOT_PATH ${INSTALLER_TARGET_SYSROOT})
if(INSTALLER_TARGET_SYSROOT)
  # The kernel's interface headers (<linux/openat2.h>) live there too: musl has none.
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${INSTALLER_TARGET_SYSROOT}/usr/include)
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${INSTALLER_TARGET_SYSROOT}/usr/include)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run under qemu as an e500v2 core (PVR 0x8021xxxx, hardware variant 2): the
# strictest of the family, with no floating-point unit at all. The programs are static, so
# the emulator needs no library path.
find_program(ORV_EMULATOR_PATH NAMES qemu-ppc-static qemu-ppc NO_CMAKE_FIND_ROOT_PATH)
if(ORV_EMULATOR_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORV_EMULATOR_PATH} -cpu e500v2)
endif()

set(INSTALLER_DEVICE ON CACHE BOOL "Build for the device itself" FORCE)
set(INSTALLER_CRYPTO sodium CACHE STRING "The crypto library: openssl or sodium" FORCE)

set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections -Wl,-z,max-page-size=4096")
# A 32-bit PowerPC has no 64-bit atomic instructions: OpenSSL's counters (the tests') come
# from libatomic.
set(CMAKE_C_STANDARD_LIBRARIES "-latomic")
set(CMAKE_CXX_STANDARD_LIBRARIES "-latomic")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
