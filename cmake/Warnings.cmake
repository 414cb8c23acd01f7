# One interface target that every library and program links: warnings are
# errors everywhere, and the sanitizer build adds ASan and UBSan.
add_library(brivasto_options INTERFACE)
if(MSVC)
  target_compile_options(brivasto_options INTERFACE /W4 /WX)
else()
  target_compile_options(brivasto_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Werror)
  # GCC 12's -Wrestrict reports impossible overlaps inside std::string's
  # operator+ when optimising at -O3 (GCC bug 105651); it finds nothing real.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(brivasto_options INTERFACE -Wno-restrict)
  endif()
endif()
if(BRIVASTO_SANITIZE)
  target_compile_options(brivasto_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(brivasto_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# brivasto_add_test(NAME [POSIX|WINDOWS] SOURCES... LIBS ...): a GoogleTest
# program beside the code it tests, registered with CTest. POSIX marks a
# program whose tests are Linux's by nature (modes, ACLs, flock, fork,
# resource limits); WINDOWS one that tests what only Windows has.
function(brivasto_add_test name)
  cmake_parse_arguments(ARG "POSIX;WINDOWS" "" "SOURCES;LIBS" ${ARGN})
  if(NOT BRIVASTO_BUILD_TESTS OR (ARG_POSIX AND WIN32) OR (ARG_WINDOWS AND NOT WIN32))
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} brivasto_options brivasto_testsupport GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Built for another system, the tests are listed through the emulator
  # (Wine) when ctest runs, not in the middle of the build.
  if(CMAKE_CROSSCOMPILING)
    set(discovery DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} ${discovery}
    PROPERTIES ENVIRONMENT "BRIVASTO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" DISCOVERY_TIMEOUT 60)
endfunction()
