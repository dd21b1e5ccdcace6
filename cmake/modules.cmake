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
# sees its own folder and what it links, like the module beside it.
function(orv_test name)
  if(NOT INSTALLER_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  orv_expose_folder(${name} PRIVATE "${folder}")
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

# orv_check_no_fpu(): on a device build, the build fails when any of its programs holds a
# classic floating-point instruction (scripts/check-no-fpu.sh says why). Called once, after
# every program is declared; checks again whenever a program changes.
function(orv_check_no_fpu)
  if(NOT INSTALLER_DEVICE OR NOT ORV_OBJDUMP)
    return()
  endif()
  set(programs "")
  set(directories "${PROJECT_SOURCE_DIR}")
  while(directories)
    list(POP_FRONT directories directory)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
      if(type STREQUAL "EXECUTABLE" AND NOT excluded)
        list(APPEND programs "$<TARGET_FILE:${target}>")
      endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
  endwhile()
  set(stamp "${PROJECT_BINARY_DIR}/no-fpu.checked")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/check-no-fpu.sh" "${ORV_OBJDUMP}" ${programs}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${programs} "${PROJECT_SOURCE_DIR}/scripts/check-no-fpu.sh"
    COMMENT "No classic floating-point instruction in the device's programs"
    VERBATIM)
  add_custom_target(no_fpu_check ALL DEPENDS "${stamp}")
endfunction()
