# orv_module(<target> SOURCES ... [LINKS ...] [PRIVATE_LINKS ...])
# A static library whose include directory is the project root, so includes read
# "db/record.h"; only the modules named in LINKS reach its users.
function(orv_module target)
  cmake_parse_arguments(M "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${target} STATIC ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${M_LINKS} PRIVATE ${M_PRIVATE_LINKS})
endfunction()

# The team's shared test vectors: shared/testdata beside the source tree (CI puts a copy of
# shared/ beside the clone), or wherever -DINSTALLER_TESTDATA=... points. Tests read the path
# from the INSTALLER_TESTDATA environment variable.
get_filename_component(_orv_default_testdata "${PROJECT_SOURCE_DIR}/../shared/testdata" ABSOLUTE)
set(INSTALLER_TESTDATA "${_orv_default_testdata}" CACHE PATH "Directory of the shared test vectors")
if(INSTALLER_TESTS AND NOT IS_DIRECTORY "${INSTALLER_TESTDATA}")
  message(WARNING "test data not found at ${INSTALLER_TESTDATA}: tests that need it will fail")
endif()

# orv_test(<name> SOURCES ... LINKS ...): one GoogleTest binary registered with CTest.
function(orv_test name)
  if(NOT INSTALLER_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LINKS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "INSTALLER_TESTDATA=${INSTALLER_TESTDATA}")
endfunction()
