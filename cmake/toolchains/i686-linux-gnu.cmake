# 32-bit little-endian x86: the 32-bit target whose full test suite runs natively on an x86-64 host.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ORV_COMPILER_TRIPLET i686-linux-gnu)
set(ORV_TRIPLET i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
