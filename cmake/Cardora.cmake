# cardora_package(<name> [DEPS <target>...] [TEST_DEPS <target>...] [OPTIMIZED_TESTS] [WEB_PCH])
#
# Builds src/<name>/ as the static library cardora_<name> (alias cardora::<name>)
# from every .cpp that is neither a test nor a main.cpp, and one test program
# <name>_test from the *_test.cpp files beside it. A main.cpp is a program's
# entry point: the package's own CMakeLists.txt makes the executable of it.
# DEPS are linked publicly: a package's headers may expose the types of the
# packages it builds on.
set(CARDORA_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

# Compile cost. CI has to fit a 2-core machine, so every package is built the
# same cheap way, and a new package gets it by calling cardora_package():
#
# - Unity builds: a package's library and its test program are each compiled
#   as batches (CMake's UNITY_BUILD), so the headers they share are parsed
#   once per batch instead of once per file. A library's batches hold at most
#   CARDORA_UNITY_BATCH sources: 8 with clang, 16 with g++. Its code is
#   optimized (-O2), and with a precompiled header g++'s optimization of a
#   larger unit cost more than the parsing it saved (the store's library in
#   two batches of 18 took a fifth more CPU than in five of 8); without one
#   (g++ now) every batch parses the headers itself, and two batches of 8
#   merged into one cost less (store 22 CPU-s instead of 25, floor 36
#   instead of 49). The Release tree's libraries: 867 CPU-s in 57 batches
#   of 8, 691 in 38 of 16 (two trees built at the same time on a shared
#   machine; their test programs, the same in both, took 645 and 587). A
#   test program's batches hold up to CARDORA_UNITY_TEST_BATCH (32: most
#   test programs are one unit): its code is not optimized, and every
#   unit pays several seconds to instantiate the templates the precompiled
#   headers' inline code uses (GoogleTest, json, fmt) whatever its own size.
#   A developer who edits one test file and rebuilds often can configure
#   -DCARDORA_UNITY_TEST_BATCH=8.
#   Files of one batch share one translation unit: two files of a package may
#   not both define the same name at file scope (in an anonymous namespace,
#   static, or a using-directive that makes two names ambiguous). Such a clash
#   is a compile error naming both definitions; rename one of them. So is a
#   class outside an anonymous namespace with a member of a type inside one
#   (-Wsubobject-linkage, raised for files a batch includes): put both
#   inside, or neither. A file that cannot share a unit keeps its own with
#     set_source_files_properties(x.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
#   in the package's CMakeLists.txt, after cardora_package(). A file that
#   uses a name must include its header itself, not rely on a neighbour of
#   its batch: batches change as files are added (-DCARDORA_UNITY=OFF
#   compiles file by file, which shows it).
# - Precompiled headers: the heavy third-party headers every package uses
#   (fmt, nlohmann/json, the standard library) are compiled once for all
#   libraries, and once more with GoogleTest for all test programs, where
#   the compiler gains by them: with clang, not with g++ (CARDORA_PCH_KINDS).
# - Test programs' own code is not optimized (-O0, in Release and under the
#   sanitizers): it calls the libraries, which stay at the build's level (-O2;
#   -O1 under the sanitizers), and a test batch then compiles in about half
#   the time of -O1 (g++), under clang's sanitizers in under half. A package
#   whose tests loop over millions of hands in their own code (every
#   seven-card hand, say) says OPTIMIZED_TESTS: its tests keep -O1, without
#   which they ran thirteen times slower under the sanitizers. Not -Og: g++ 12
#   then reports uninitialized values in std::stop_source's constructor that
#   are not.
option(CARDORA_UNITY "Compile each package's library and tests in unity batches" ON)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(cardora_default_unity_batch 8)
else()
  set(cardora_default_unity_batch 16)
endif()
set(CARDORA_UNITY_BATCH ${cardora_default_unity_batch} CACHE STRING "Most sources per unity batch of a library")
set(CARDORA_UNITY_TEST_BATCH 32 CACHE STRING "Most sources per unity batch of a test program")
option(CARDORA_PCH "Share precompiled third-party headers across packages" ON)
# Which kinds of target use a precompiled header (cardora_use_pch below) is
# the compiler's: clang loads a precompiled header lazily, g++ reads all of it
# (130-290 MB) into every unit, at a cost in system time about as large as
# the parsing it saves. Whole trees from clean, no ccache, -j2 side by side on
# a loaded 8-core machine; CPU-seconds (user+system) of the units of each
# kind with the precompiled header / without it, + building the header:
#   kind        g++ 12 Release (all units)     clang 19 sanitizers (units built)
#   lib         710 / 714 + 18   (43 units)    364 / 437 + 9    (22 of 43)
#   test        437 / 406 + 24   (18)          120 / 165 + 10   (7 of 18)
#   test_loops  114 / 112 + 20   (5)            81 / 105 + 8    (4 of 5)
#   lib_web     328 / 330 + 35   (14)           68 /  87 + 16   (2 of 14)
#   test_web    190 / 188 + 41   (4)            37 /  50 + 19   (1 of 4)
# g++'s whole Release tree: 2,109 CPU-seconds with every kind (user 1,681 +
# system 428), 1,944 with none (1,712 + 232). So g++ uses none, clang all.
# CARDORA_PCH OFF turns every kind off; -DCARDORA_PCH_KINDS="lib;test" picks.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(cardora_default_pch_kinds lib test test_loops lib_web test_web)
else()
  set(cardora_default_pch_kinds "")
endif()
set(CARDORA_PCH_KINDS "${cardora_default_pch_kinds}" CACHE STRING
    "Kinds of target (lib, test, test_loops, lib_web, test_web) that use a precompiled header")

# How CTest runs a test program: 0 makes one CTest test per GoogleTest test
# (each in a process of its own); N > 0 runs the program as N processes, each
# one GoogleTest shard of its tests (<name>_test/1 ... /N). Every build runs
# shards, the same four in Release as under the sanitizers (so both passes
# put the same tests in one process): under the sanitizers a process costs
# about a third of a CPU-second before its first test (shadow memory, the
# runtimes, the leak check at exit), in Release a tenth to a quarter (the
# loader's relocations, static tables), over 1,500 times, and a shard also
# spares the build the listing of every program's tests. The Release unit
# tests went from 513 CPU-seconds to 241. A developer who wants one CTest test
# per GoogleTest test (`ctest -R Name`) configures -DCARDORA_TEST_SHARDS=0.
set(cardora_default_shards 4)
set(CARDORA_TEST_SHARDS ${cardora_default_shards} CACHE STRING
    "Run each test program as this many GoogleTest shards (0: one CTest test per test)")

# How long a test may run. A hung test fails within minutes and is named:
# each GoogleTest program aborts a test still running after
# CARDORA_TEST_WATCHDOG_SECONDS and prints its name (cmake/test_watchdog.cpp;
# the environment's variable of that name overrides it for a run), a process
# test's unittest -v output shows the test it was in, and CTest stops a
# GoogleTest shard or a test of tests/ after the timeouts below. Measured
# with `ctest -j4` on a shared 8-core machine, 2026-12-17, the sanitizer pass
# alone and beside the Release pass (load 10 to 40): the longest shard took
# 141 s under the sanitizers (payments_test/4) and 165 s in Release at the
# heaviest load (store_test/2; 39 s on a quiet machine), the longest test of
# tests/ 182 s (seating_crash_process_test, sanitizers), the longest
# GoogleTest test 51 s (sanitizers). Each bound is three times the longest or
# more, for a CI machine of 2 cores; a shard's timeout is above the
# watchdog's plus the longest shard, so that the watchdog names a hang
# first. Both builds share them: load moved the times more than the
# sanitizers did.
set(CARDORA_TEST_WATCHDOG_SECONDS 300 CACHE STRING
    "Seconds a GoogleTest test may run before its program names it and aborts (0: no watchdog)")
set(CARDORA_UNIT_TEST_TIMEOUT 600 CACHE STRING "CTest timeout of a GoogleTest shard (or test), in seconds")
set(CARDORA_PROCESS_TEST_TIMEOUT 600 CACHE STRING
    "CTest timeout of a test in tests/ without one of its own (a browser test's chromium runs have 240 s each), in seconds")

# cardora_test_timeouts()
#
# Every test of the calling directory without a TIMEOUT of its own gets
# CARDORA_PROCESS_TEST_TIMEOUT; tests/CMakeLists.txt defers the call to its
# end, so that it sees every test added there.
function(cardora_test_timeouts)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(NOT timeout)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${CARDORA_PROCESS_TEST_TIMEOUT})
    endif()
  endforeach()
endfunction()

# A test program's own code carries no debug information in Release (-g0): a
# failing check names its file and line itself, and the line tables of test
# code were about a tenth of a test batch's compile time. The libraries keep
# -g1, and the sanitizer build keeps line tables everywhere for its reports.
set(cardora_test_debug "$<$<CONFIG:Release>:-g0>")
set(CARDORA_TEST_OPTIMIZE -O0 ${cardora_test_debug})
# OPTIMIZED_TESTS: -O1 in Release; the sanitizer build is at -O1 already.
set(CARDORA_TEST_OPTIMIZE_LOOPS "$<$<CONFIG:Release>:-O1>" ${cardora_test_debug})

# The standard and third-party headers in both precompiled headers.
set(CARDORA_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <expected> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <random> <set> <span> <sstream> <string> <string_view>
  <thread> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

# Boost.Beast and Asio, for the packages that serve or speak HTTP (WEB_PCH):
# every unit of their libraries and test programs parses them, and they are
# as heavy as the rest of the precompiled header together.
set(CARDORA_PCH_WEB_HEADERS
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/strand.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/thread_pool.hpp>
  <boost/beast/core.hpp> <boost/beast/http.hpp> <boost/beast/websocket.hpp>)

# cardora_pch_target(<pch> <library>... HEADERS <header>... [OPTIONS <option>...])
#
# The object library <pch> that compiles HEADERS once, for targets linking
# <library>... to reuse. A precompiled header is about 100 MB; one per target
# came to 1.9 GB in each build tree. The compiler refuses a precompiled header
# made with other macros or code-generation flags, so its users compile with
# the same: -pthread (which defines _REENTRANT; RE2's flags bring it to the
# targets that use RE2) and the definitions of fmt and nlohmann_json, which
# every package has through base.
function(cardora_pch_target pch)
  cmake_parse_arguments(PCH "" "" "HEADERS;OPTIONS" ${ARGN})
  if(TARGET ${pch})
    return()
  endif()
  set(stub ${CMAKE_BINARY_DIR}/${pch}.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// Compiled only to make the shared precompiled header.\n")
  endif()
  add_library(${pch} OBJECT EXCLUDE_FROM_ALL ${stub})
  target_compile_options(${pch} PRIVATE ${CARDORA_WARNINGS} -pthread ${PCH_OPTIONS})
  target_link_libraries(${pch} PRIVATE ${PCH_UNPARSED_ARGUMENTS})
  target_precompile_headers(${pch} PRIVATE ${PCH_HEADERS})
endfunction()

# cardora_use_pch(<target> lib|test|test_loops|lib_web|test_web)
# (The optimization level is part of a precompiled header: -O0 and -O1 test
# programs need one each. The _web kinds add Boost.Beast/Asio.)
function(cardora_use_pch target kind)
  if(NOT CARDORA_PCH OR NOT kind IN_LIST CARDORA_PCH_KINDS)
    return()
  endif()
  if(kind STREQUAL "test_web")
    cardora_pch_target(cardora_test_web_pch GTest::gtest GTest::gmock fmt::fmt nlohmann_json::nlohmann_json Boost::headers
      HEADERS ${CARDORA_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h> ${CARDORA_PCH_WEB_HEADERS}
      OPTIONS ${CARDORA_TEST_OPTIMIZE})
  elseif(kind STREQUAL "lib_web")
    cardora_pch_target(cardora_lib_web_pch fmt::fmt nlohmann_json::nlohmann_json Boost::headers
      HEADERS ${CARDORA_PCH_HEADERS} ${CARDORA_PCH_WEB_HEADERS} OPTIONS ${CARDORA_FUZZ_COVERAGE})
  elseif(kind STREQUAL "test")
    cardora_pch_target(cardora_test_pch GTest::gtest GTest::gmock fmt::fmt nlohmann_json::nlohmann_json
      HEADERS ${CARDORA_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h> OPTIONS ${CARDORA_TEST_OPTIMIZE})
  elseif(kind STREQUAL "test_loops")
    cardora_pch_target(cardora_test_loops_pch GTest::gtest GTest::gmock fmt::fmt nlohmann_json::nlohmann_json
      HEADERS ${CARDORA_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h> OPTIONS ${CARDORA_TEST_OPTIMIZE_LOOPS})
  else()
    cardora_pch_target(cardora_lib_pch fmt::fmt nlohmann_json::nlohmann_json
      HEADERS ${CARDORA_PCH_HEADERS} OPTIONS ${CARDORA_FUZZ_COVERAGE})
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM cardora_${kind}_pch)
endfunction()

# cardora_unity(<target> [<most sources per batch>])
# Without a most: batches of CARDORA_UNITY_BATCH sources in order, the last
# one the rest. With one: a target of up to that many sources is one batch; a
# larger one is cut into the fewest batches of at most that many, of even
# sizes (35 sources at most 32 a batch make two batches of 18 and 17, not 32
# and 3).
function(cardora_unity target)
  if(NOT CARDORA_UNITY)
    return()
  endif()
  set(batch_size ${CARDORA_UNITY_BATCH})
  if(ARGC GREATER 1)
    get_target_property(sources ${target} SOURCES)
    list(LENGTH sources count)
    math(EXPR batches "(${count} + ${ARGV1} - 1) / ${ARGV1}")
    if(batches LESS 1)
      set(batches 1)
    endif()
    math(EXPR batch_size "(${count} + ${batches} - 1) / ${batches}")
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_MODE BATCH
    UNITY_BUILD_BATCH_SIZE ${batch_size})
endfunction()

# The watchdog every test program links (cmake/test_watchdog.cpp): a test
# still running after CARDORA_TEST_WATCHDOG_SECONDS is named and its program
# aborted. One object file, compiled once for all the test programs.
set(CARDORA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(cardora_test_watchdog_target)
  if(TARGET cardora_test_watchdog)
    return()
  endif()
  add_library(cardora_test_watchdog OBJECT ${CARDORA_CMAKE_DIR}/test_watchdog.cpp)
  target_compile_options(cardora_test_watchdog PRIVATE ${CARDORA_WARNINGS})
  target_compile_definitions(cardora_test_watchdog PRIVATE
    CARDORA_WATCHDOG_DEFAULT_SECONDS=${CARDORA_TEST_WATCHDOG_SECONDS})
  target_link_libraries(cardora_test_watchdog PRIVATE GTest::gtest)
endfunction()

function(cardora_package name)
  cmake_parse_arguments(PKG "OPTIMIZED_TESTS;WEB_PCH" "" "DEPS;TEST_DEPS" ${ARGN})
  set(web_pch)
  if(PKG_WEB_PCH)
    set(web_pch _web)
  endif()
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
    target_compile_options(${target} PRIVATE ${CARDORA_WARNINGS} ${CARDORA_FUZZ_COVERAGE})
    target_link_libraries(${target} PUBLIC ${PKG_DEPS})
    cardora_unity(${target})
    cardora_use_pch(${target} lib${web_pch})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${PKG_DEPS})
  endif()
  add_library(cardora::${name} ALIAS ${target})

  if(test_sources)
    add_executable(${name}_test ${test_sources})
    if(PKG_OPTIMIZED_TESTS)
      set(test_optimize ${CARDORA_TEST_OPTIMIZE_LOOPS})
      set(test_pch test_loops)
    else()
      set(test_optimize ${CARDORA_TEST_OPTIMIZE})
      set(test_pch test${web_pch})
    endif()
    target_compile_options(${name}_test PRIVATE ${CARDORA_WARNINGS} ${test_optimize})
    cardora_test_watchdog_target()
    target_link_libraries(${name}_test PRIVATE ${target} ${PKG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock
                                               cardora_test_watchdog)
    target_compile_definitions(${name}_test PRIVATE
      CARDORA_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    cardora_unity(${name}_test ${CARDORA_UNITY_TEST_BATCH})
    cardora_use_pch(${name}_test ${test_pch})
    if(CARDORA_TEST_SHARDS GREATER 0)
      foreach(shard RANGE 1 ${CARDORA_TEST_SHARDS})
        math(EXPR shard_index "${shard} - 1")
        add_test(NAME ${name}_test/${shard} COMMAND ${name}_test
          WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        set_tests_properties(${name}_test/${shard} PROPERTIES
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${CARDORA_TEST_SHARDS};GTEST_SHARD_INDEX=${shard_index}"
          TIMEOUT ${CARDORA_UNIT_TEST_TIMEOUT})
      endforeach()
    else()
      gtest_discover_tests(${name}_test
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${CARDORA_UNIT_TEST_TIMEOUT})
    endif()
  endif()
endfunction()
