# One static library per subsystem folder, built from every source in it.
# Includes are written from the project root: #include "platform/Log.h".
function(korvel_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "KRZadivUzedServiceLnx\\.cpp$")
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# One GoogleTest executable per test source, so a broken test file holds up only itself. The
# helper code they share is korvel_test_support (tests/CMakeLists.txt), compiled once.
function(korvel_tests folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${folder}_${stem})
    add_executable(${target} ${src})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${ARGN} korvel_test_support GTest::gtest_main)
    if(folder STREQUAL "server" OR folder STREQUAL "web")
      add_dependencies(${target} korvelsyncd)
    endif()
    # The service's own tests take seconds where the others take milliseconds: without the times
    # of an earlier run, ctest starts them first.
    set(cost 0)
    if(folder STREQUAL "server" OR folder STREQUAL "web")
      set(cost 10)
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS ${folder} COST ${cost})
  endforeach()
endfunction()
