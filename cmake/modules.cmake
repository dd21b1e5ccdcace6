# orv_module(<target> SOURCES ... [LINKS ...] [PRIVATE_LINKS ...])
# A static library for the folder it is declared in. Includes name the folder ("records/record.h"),
# but the project root is no include directory: each module's include directory holds only a link
# to its own folder, and it reaches its users only through LINKS. So a module sees its own folder
# and those of the modules it links, and an #include of a layer above it fails to compile.
function(orv_module target)
  cmake_parse_arguments(M "" "" "SOURCES;LINKS;PRIVATE_LINKS;FOLDER" ${ARGN})
  add_library(${target} STATIC ${M_SOURCES})
  if(M_FOLDER)
    set(folder "${M_FOLDER}")
  else()
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  orv_expose_folder(${target} PUBLIC "${folder}")
  target_link_libraries(${target} PUBLIC ${M_LINKS} PRIVATE ${M_PRIVATE_LINKS})
endfunction()

# orv_expose_folder(<target> PUBLIC|PRIVATE|INTERFACE <folder>): lets <target> (and, unless
# PRIVATE, its users) include "<folder>/..." and nothing else of the source tree.
function(orv_expose_folder target scope folder)
  string(REPLACE "/" "_" key "${folder}")
  set(root "${PROJECT_BINARY_DIR}/include/${key}")
  get_filename_component(parent "${root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(NOT EXISTS "${root}/${folder}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} "${root}")
endfunction()

# orv_test(<name> SOURCES ... LINKS ...): one GoogleTest binary registered with CTest. A test
# sees its own folder and what it links, like the module beside it, and the test support's
# headers (tests/support; its libraries only when linked).
function(orv_test name)
  if(NOT INSTALLER_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  orv_expose_folder(${name} PRIVATE "${folder}")
  orv_expose_folder(${name} PRIVATE tests)
  target_link_libraries(${name} PRIVATE ${T_LINKS} GTest::gtest GTest::gtest_main)
  if(INSTALLER_DEVICE)
    target_link_libraries(${name} PRIVATE platform_host_variant)  # see platform/CMakeLists.txt
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "INSTALLER_TESTDATA=${INSTALLER_TESTDATA}")
endfunction()

# The published test vectors live in tests/vectors (see its README), so a clone needs nothing
# beside it; -DINSTALLER_TESTDATA=... points the tests at another copy. Tests read the path from
# the INSTALLER_TESTDATA environment variable.
set(INSTALLER_TESTDATA "${PROJECT_SOURCE_DIR}/tests/vectors" CACHE PATH "Directory of the test vectors")
