# Per-sample arithmetic must not be contracted into fused multiply-adds: the
# results have to be identical on every x86-64 machine and in every build.
function(quenvale_no_fp_contraction target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -ffp-contract=off)
    endif()
endfunction()

if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(QUENVALE_CCACHE ccache)
    if(QUENVALE_CCACHE)
        set(CMAKE_C_COMPILER_LAUNCHER "${QUENVALE_CCACHE}")
        set(CMAKE_CXX_COMPILER_LAUNCHER "${QUENVALE_CCACHE}")
    endif()
endif()

# Sanitizer trees. scripts/test builds two small extra trees besides the main
# one: "thread" (gcc, ThreadSanitizer) for the concurrency stress test and
# "fuzzer" (clang, libFuzzer with AddressSanitizer and UBSan) for the state
# fuzzer. Everything in such a tree, JUCE included, is instrumented.
set(QUENVALE_SANITIZE "" CACHE STRING "Sanitizer tree: empty, thread or fuzzer")
if(QUENVALE_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -g -O1)
    add_link_options(-fsanitize=thread)
elseif(QUENVALE_SANITIZE STREQUAL "fuzzer")
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "the fuzzer tree needs clang (CC=clang CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1)
    add_link_options(-fsanitize=address,undefined)
elseif(QUENVALE_SANITIZE)
    message(FATAL_ERROR "QUENVALE_SANITIZE must be empty, thread or fuzzer")
endif()

# Binaries from the sanitizer trees that the main tree's ctest should run
# (scripts/test fills these in).
set(QUENVALE_TSAN_STRESS "" CACHE FILEPATH "ThreadSanitizer build of quenvale_concurrency_stress")
set(QUENVALE_STATE_FUZZER "" CACHE FILEPATH "libFuzzer build of quenvale_state_fuzzer")
set(QUENVALE_INPUT_FUZZER "" CACHE FILEPATH "libFuzzer build of quenvale_input_fuzzer")
set(QUENVALE_TSAN_TREE "" CACHE PATH "ThreadSanitizer build tree whose host sequence and bundles the main tree runs")
set(QUENVALE_ASAN_TREE "" CACHE PATH "AddressSanitizer + UBSan build tree (the fuzzer tree) whose host sequence and bundles the main tree runs")

# A libFuzzer fuzzer: the binary is built in the clang sanitizer tree
# (QUENVALE_SANITIZE=fuzzer); the main tree registers a ctest (TEST) that runs
# the one scripts/test built there (BINARY) for 30 s. New finds go to the
# build tree; the run starts from the hand-made seeds/ and from corpus/, the
# minimised inputs of every earlier campaign (scripts/fuzz-campaign runs a
# long one and merges its finds there), with the folder's DICT. An input
# that takes longer than TIMEOUT seconds (default 10), or grows the process
# beyond RSS_LIMIT_MB (default 4096) or allocates more than MALLOC_LIMIT_MB
# at once (default: the RSS limit) is a finding; the fuzzer tree writes
# those options beside the binary (TARGET.limits), from which
# scripts/fuzz-campaign takes them.
function(quenvale_add_fuzzer target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;DICT;BINARY;TEST;LABELS;TIMEOUT;RSS_LIMIT_MB;MALLOC_LIMIT_MB" "LIBRARIES")
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 10)
    endif()
    if(NOT arg_RSS_LIMIT_MB)
        set(arg_RSS_LIMIT_MB 4096)
    endif()
    if(NOT arg_MALLOC_LIMIT_MB)
        set(arg_MALLOC_LIMIT_MB ${arg_RSS_LIMIT_MB})
    endif()
    set(limits "-timeout=${arg_TIMEOUT} -rss_limit_mb=${arg_RSS_LIMIT_MB} -malloc_limit_mb=${arg_MALLOC_LIMIT_MB}")
    if(QUENVALE_SANITIZE STREQUAL "fuzzer")
        add_executable(${target} ${arg_SOURCE})
        target_link_libraries(${target} PRIVATE ${arg_LIBRARIES})
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${target}.limits" "${limits}\n")
    elseif(arg_BINARY)
        set(here "${CMAKE_CURRENT_SOURCE_DIR}")
        set(corpus "${CMAKE_CURRENT_BINARY_DIR}/corpus")
        add_test(NAME ${arg_TEST}
            COMMAND sh -c "mkdir -p '${corpus}' && exec '${arg_BINARY}' -max_total_time=30 -print_final_stats=1 ${limits} -dict='${here}/${arg_DICT}' '${corpus}' '${here}/corpus' '${here}/seeds'")
        set_tests_properties(${arg_TEST} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT 300
            ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
    endif()
endfunction()
