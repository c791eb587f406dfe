# cardora_package(<name> [DEPS <target>...] [TEST_DEPS <target>...])
#
# Builds src/<name>/ as the static library cardora_<name> (alias cardora::<name>)
# from every .cpp that is neither a test nor a main.cpp, and one test program
# <name>_test from the *_test.cpp files beside it. A main.cpp is a program's
# entry point: the package's own CMakeLists.txt makes the executable of it.
# DEPS are linked publicly: a package's headers may expose the types of the
# packages it builds on.
set(CARDORA_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

# cardora_test_pch(<target>)
#
# Gives a test program the one precompiled <gtest/gtest.h> that every test
# program shares. A precompiled header is about 100 MB; one per test program
# came to 1.9 GB in each build tree.
function(cardora_test_pch target)
  if(NOT TARGET cardora_test_pch)
    set(stub ${CMAKE_BINARY_DIR}/cardora_test_pch.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// Compiled only to make the shared precompiled header.\n")
    endif()
    add_library(cardora_test_pch OBJECT ${stub})
    target_compile_options(cardora_test_pch PRIVATE ${CARDORA_WARNINGS} -pthread)
    target_link_libraries(cardora_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(cardora_test_pch PRIVATE <gtest/gtest.h>)
  endif()
  # -pthread defines _REENTRANT, and the compiler refuses a precompiled header
  # made with another definition. RE2's flags bring -pthread to the programs
  # that use it; every test program and the header compile with it.
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM cardora_test_pch)
endfunction()

function(cardora_package name)
  cmake_parse_arguments(PKG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources)
  set(test_sources)
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "/main\\.cpp$")
      continue()
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  set(target cardora_${name})
  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${CARDORA_WARNINGS})
    target_link_libraries(${target} PUBLIC ${PKG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${PKG_DEPS})
  endif()
  add_library(cardora::${name} ALIAS ${target})

  if(test_sources)
    add_executable(${name}_test ${test_sources})
    target_compile_options(${name}_test PRIVATE ${CARDORA_WARNINGS})
    target_link_libraries(${name}_test PRIVATE ${target} ${PKG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name}_test PRIVATE
      CARDORA_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    cardora_test_pch(${name}_test)
    gtest_discover_tests(${name}_test
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 600)
  endif()
endfunction()
