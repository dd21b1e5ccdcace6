# Shared part of the cross toolchain files: a Debian cross compiler for ORV_TRIPLET, whose C
# library lives in /usr/<compiler triplet>, and the target's other libraries (OpenSSL, zlib,
# GoogleTest, the header-only JSON library) unpacked from Debian's packages of ORV_DEBIAN_ARCH into INSTALLER_TARGET_SYSROOT
# (scripts/cross-test.sh makes it). Nothing of the host's own libraries is searched.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ORV_COMPILER_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ORV_COMPILER_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ORV_TRIPLET})

set(INSTALLER_TARGET_SYSROOT "" CACHE PATH "Debian packages of the target unpacked here (scripts/cross-test.sh)")
# try_compile projects read this file again; they get the value through this list.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES INSTALLER_TARGET_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/${ORV_COMPILER_TRIPLET})
if(INSTALLER_TARGET_SYSROOT)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${INSTALLER_TARGET_SYSROOT})
  # Debian keeps each architecture's own headers (OpenSSL's configuration.h) apart.
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${INSTALLER_TARGET_SYSROOT}/usr/include/${ORV_TRIPLET})
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${INSTALLER_TARGET_SYSROOT}/usr/include/${ORV_TRIPLET})
  # Programs that run natively find the unpacked libraries (libz.so.1 lives in lib/) by their
  # run path; the system's loader knows nothing of the sysroot.
  set(CMAKE_BUILD_RPATH ${INSTALLER_TARGET_SYSROOT}/lib/${ORV_TRIPLET} ${INSTALLER_TARGET_SYSROOT}/usr/lib/${ORV_TRIPLET})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Where the target's programs do not run natively, CTest and the black-box tests run them
# through a user-mode emulator that finds the target's loader and libraries under the sysroot
# (ORV_EMULATOR_FLAGS: what else the emulator is told, such as the processor to emulate).
if(ORV_EMULATOR)
  find_program(ORV_EMULATOR_PATH NAMES ${ORV_EMULATOR} REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  if(INSTALLER_TARGET_SYSROOT)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORV_EMULATOR_PATH} ${ORV_EMULATOR_FLAGS} -L ${INSTALLER_TARGET_SYSROOT})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORV_EMULATOR_PATH} ${ORV_EMULATOR_FLAGS} -L /usr/${ORV_COMPILER_TRIPLET})
  endif()
endif()
