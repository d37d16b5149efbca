# Shared build rules of the project.

set(ARBEL_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
set(ARBEL_NETNS_RUN ${ARBEL_ROOT}/scripts/netns-run.sh)

if(ARBEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
elseif(ARBEL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT ARBEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ARBEL_SANITIZE must be empty, thread or address")
endif()
if(ARBEL_FUZZ)
  # Instrument the libraries under test too, not only the fuzz entry points.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Our own code builds warning-free.
function(arbel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# arbel_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [NETNS] [TIMEOUT s])
#   One GoogleTest executable registered with ctest.
#   NETNS runs it inside a private network namespace with loopback up, so that
#   servers on 127.0.0.x (port 111 included) never meet the machine's own.
#   Label "nosan" keeps a test out of the sanitizer runs; "gui" needs Qt;
#   "sim" starts the instrument simulator.
function(arbel_add_test name)
  cmake_parse_arguments(T "NETNS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  arbel_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set(_cmd $<TARGET_FILE:${name}>)
  if(T_NETNS)
    set(_cmd ${ARBEL_NETNS_RUN} ${_cmd})
    list(APPEND T_LABELS netns)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${name} COMMAND ${_cmd})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(ARBEL_SANITIZE STREQUAL "thread")
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
  elseif(ARBEL_SANITIZE STREQUAL "address")
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
                 "LSAN_OPTIONS=suppressions=${ARBEL_ROOT}/tests/lsan.supp:print_suppressions=0")
  endif()
endfunction()

# arbel_add_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program.
function(arbel_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  arbel_warnings(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
