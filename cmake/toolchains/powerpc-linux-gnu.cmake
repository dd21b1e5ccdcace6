# The device: 32-bit big-endian PowerPC. Selects the device side of the platform seam
# (processor version register, flash driver query).
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(ORV_COMPILER_TRIPLET powerpc-linux-gnu)
set(ORV_TRIPLET powerpc-linux-gnu)
set(ORV_EMULATOR qemu-ppc-static qemu-ppc)
set(INSTALLER_DEVICE ON CACHE BOOL "Build for the device itself" FORCE)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
