# Small helpers shared by every library's CMakeLists.txt.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# Boost 1.74's Asio only finds C++20 coroutines on clang through libc++; with libstdc++ they are
# there all the same.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT=1 BOOST_ASIO_HAS_STD_COROUTINE=1)
endif()

if(QM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang 14's function-pointer check cannot compile C++20 coroutines ("Cannot represent a
    # difference across sections"); the rest of UBSan stays on.
    add_compile_options(-fno-sanitize=function)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()
if(QM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QM_FUZZ needs clang (CXX=clang++)")
  endif()
  # Coverage hooks everywhere, so the fuzzers see inside the libraries. Linking with the same
  # flag gives ordinary executables (tests, tools) the hooks' runtime even without QM_SANITIZE.
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

# qm_library(NAME SOURCES ... DEPS ...): a library with include/ as its public headers.
function(qm_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# qm_test(NAME SOURCES ... DEPS ... [LABELS ...]): a GoogleTest executable registered with CTest.
function(qm_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${A_LABELS}")
endfunction()

# qm_no_false_new_delete_warning(TARGET ...): for targets that compile the async run time's
# coroutines. g++ 12 flags Asio's recycling coroutine-frame allocator as a mismatched new/delete;
# it is not.
function(qm_no_false_new_delete_warning)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
  endforeach()
endfunction()

# qm_header_checks(TEST FOLDER): each public header in include/<FOLDER>/ compiles on its own. One
# generated source per header includes it alone; the test target TEST compiles them.
function(qm_header_checks test folder)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/${folder}/*.hpp)
  foreach(h ${headers})
    get_filename_component(n ${h} NAME_WE)
    set(check ${CMAKE_CURRENT_BINARY_DIR}/header_check/${n}.cpp)
    file(GENERATE OUTPUT ${check} CONTENT "#include \"${folder}/${n}.hpp\"\n")
    target_sources(${test} PRIVATE ${check})
  endforeach()
endfunction()

# qm_fuzzer(NAME SOURCES ... DEPS ... [MAX_LEN n] [SMOKE_RUNS n]): a libFuzzer target.
# Seed inputs live in fuzz/corpus/<NAME>/ (optional). A short smoke test replays the seeds and
# runs a few hundred fixed-seed mutations; scripts/test.sh fuzzes each target for longer.
# New inputs always go to a folder in the build tree, never into the seed folder.
function(qm_fuzzer name)
  cmake_parse_arguments(A "" "MAX_LEN;SMOKE_RUNS" "SOURCES;DEPS" ${ARGN})
  if(NOT A_MAX_LEN)
    set(A_MAX_LEN 4096)
  endif()
  if(NOT A_SMOKE_RUNS)
    set(A_SMOKE_RUNS 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)

  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-smoke)
  set(flags "-runs=${A_SMOKE_RUNS} -seed=1 -max_len=${A_MAX_LEN} -timeout=60 -artifact_prefix=${work}/")
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}.smoke
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && if [ -d \"$2\" ]; then set -- \"$1\" \"$2\"; else set -- \"$1\"; fi && exec \"$0\" ${flags} \"$@\""
            $<TARGET_FILE:${name}> ${work}/corpus ${seeds})
  set_tests_properties(${name}.smoke PROPERTIES LABELS fuzz TIMEOUT 600)

  # One line per target for scripts/test.sh: name, executable, max_len, seed folder.
  set_property(GLOBAL APPEND PROPERTY QM_FUZZERS "${name}\t$<TARGET_FILE:${name}>\t${A_MAX_LEN}\t${seeds}")
endfunction()

function(_qm_write_fuzzer_list)
  get_property(lines GLOBAL PROPERTY QM_FUZZERS)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.tsv CONTENT "${content}\n")
endfunction()
if(QM_FUZZ)
  # Written once every fuzz target is known (an empty list when there are none).
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qm_write_fuzzer_list)
endif()

# qm_bench(NAME SOURCES ... DEPS ...): a Google Benchmark executable. Built, never run by the tests.
function(qm_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET benchmark::benchmark_main)
    find_package(benchmark REQUIRED)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark_main)
endfunction()

# scripts/run.sh reads where the launcher lands; no file means there is no launcher target yet.
function(_qm_write_launcher_path)
  if(TARGET vintor-launcher)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/launcher-path.txt CONTENT "$<TARGET_FILE:vintor-launcher>\n")
  else()
    file(REMOVE ${CMAKE_BINARY_DIR}/launcher-path.txt)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qm_write_launcher_path)

# qm_glob_library(NAME DEPS ...): a library whose sources are every src/*.cpp and whose test is
# every tests/*_test.cpp (for libraries that several areas add files to).
function(qm_glob_library name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  qm_library(${name} SOURCES ${srcs} DEPS ${A_DEPS})
  if(tests)
    qm_test(${name}_test SOURCES ${tests} DEPS ${name} ${A_TEST_DEPS})
  endif()
endfunction()
