# Where `cmake --install` puts the project, as a distribution would: the installer in sbin,
# pkgtool in bin with its bash completion, both manuals, and the public halves of the keys
# this build trusts. CPack
# turns the same tree into a Debian package (`cpack -G DEB` in the build directory).
#
# A device build installs what the router itself holds: the installer and the public halves
# of its keys, under /usr unless told otherwise; pkgtool and the manuals stay on the release
# engineer's machine. Its CPack archive (`cpack` in the build directory: a .tar.gz) holds
# usr/sbin/installer and usr/share/orvane-installer/keys with no top directory, stripped, for
# a firmware build to unpack into the router's root.
if(INSTALLER_DEVICE AND CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install path prefix" FORCE)
endif()
include(GNUInstallDirs)

set(INSTALLER_DIST_NAME orvane-installer)

install(TARGETS installer RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
if(NOT INSTALLER_DEVICE)
  install(TARGETS pkgtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/installer.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  install(FILES man/pkgtool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Found by bash-completion when pkgtool is first completed.
  install(FILES tools/pkgtool/pkgtool.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME pkgtool)
endif()

# One public key file per key, in the key-file form pkgtool reads ("pkgtool verify --key",
# "pkgtool keys"): the 64 hex characters the cache variable took, after the key's name. Only
# public halves: a private key never leaves tests/keys.
set(_keys_dir ${PROJECT_BINARY_DIR}/keys)
string(TOLOWER "${INSTALLER_LEGACY_PUBKEY}" _legacy_hex)
string(TOLOWER "${INSTALLER_EDDSA_PUBKEY}" _eddsa_hex)
file(WRITE ${_keys_dir}/legacy.pub "# The legacy public key this installer trusts (INSTALLER_LEGACY_PUBKEY).\nlegacy-public ${_legacy_hex}\n")
file(WRITE ${_keys_dir}/eddsa.pub "# The Ed25519 public key this installer trusts (INSTALLER_EDDSA_PUBKEY).\neddsa-public ${_eddsa_hex}\n")
install(FILES ${_keys_dir}/legacy.pub ${_keys_dir}/eddsa.pub
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${INSTALLER_DIST_NAME}/keys)

set(CPACK_PACKAGE_NAME ${INSTALLER_DIST_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Orvane installer team <installer@orvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "package installer of the Orvane router system, and pkgtool")
set(CPACK_PACKAGE_DESCRIPTION "installer verifies signed package files, stages every change and commits it \
to flash, and carries out scheduled enable, disable and uninstall requests. pkgtool builds, signs, \
inspects, verifies and compares package files.")
if(INSTALLER_DEVICE)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_PACKAGE_FILE_NAME ${INSTALLER_DIST_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_SET_DESTDIR OFF)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # libssl3, zlib1g and libc, as dpkg-shlibdeps finds them
endif()

include(CPack)
