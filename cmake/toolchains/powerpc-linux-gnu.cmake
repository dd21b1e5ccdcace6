# The device: 32-bit big-endian PowerPC. Selects the device side of the platform seam
# (processor version register, flash driver query).
#
# The router has none of the host's libraries: every program is linked statically, against
# zlib and OpenSSL's libcrypto built for it from Debian's sources (scripts/cross-libs.sh puts
# them in INSTALLER_TARGET_SYSROOT). Flash is small: each function and datum gets a section of
# its own so that the linker drops whatever nothing calls, OpenSSL's included.
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(ORV_COMPILER_TRIPLET powerpc-linux-gnu)
set(ORV_TRIPLET powerpc-linux-gnu)
set(ORV_EMULATOR qemu-ppc-static qemu-ppc)
# An e300c3 core (PVR 0x0085xxxx, hardware variant 1): one of the device's own processors, and
# one with the classic floating-point unit that Debian's powerpc C library uses.
set(ORV_EMULATOR_FLAGS -cpu e300c3)
set(INSTALLER_DEVICE ON CACHE BOOL "Build for the device itself" FORCE)

set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")
# A 32-bit PowerPC has no 64-bit atomic instructions: libcrypto's counters come from libatomic.
set(CMAKE_C_STANDARD_LIBRARIES "-latomic")
set(CMAKE_CXX_STANDARD_LIBRARIES "-latomic")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
