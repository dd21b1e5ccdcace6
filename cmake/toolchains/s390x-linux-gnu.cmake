# 64-bit big-endian (IBM Z): the big-endian target whose full test suite runs here under qemu.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ORV_COMPILER_TRIPLET s390x-linux-gnu)
set(ORV_TRIPLET s390x-linux-gnu)
set(ORV_EMULATOR qemu-s390x-static qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
