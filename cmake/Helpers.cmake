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
