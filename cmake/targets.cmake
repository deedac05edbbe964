# Each subsystem directory is one static library of every .cpp file in it;
# its tests are every .cpp file in its tests/ folder, built into one GoogleTest program.

function(vmharbor_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    if(ARGN)
      target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN} Threads::Threads)
  endif()
endfunction()

# vmharbor_tests(<name> <libraries...>): tests/*.cpp of the current directory.
function(vmharbor_tests name)
  if(NOT VMHARBOR_TESTS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${VMHARBOR_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VMHARBOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    VMHARBOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Programs beside a library are unit tests, those under tests/ run whole tasks. Each test gets
  # one label, unit_<program> or whole_task_<program> (a list would not survive discovery):
  # ctest -L ^unit runs the unit tests, which the target unit_tests builds.
  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(where MATCHES "^tests(/|$)")
    set(kind whole_task)
  else()
    set(kind unit)
    vmharbor_add_unit_test_program(${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS ${kind}_${name})
endfunction()

# Adds a test program to the target unit_tests, which builds every unit test program.
function(vmharbor_add_unit_test_program name)
  if(NOT TARGET unit_tests)
    add_custom_target(unit_tests)
  endif()
  add_dependencies(unit_tests ${name})
endfunction()
