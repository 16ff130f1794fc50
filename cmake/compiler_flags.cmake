# Every compiler flag of the tree that only GCC and Clang understand, in one place. Targets ask
# for them by purpose through the functions below; another compiler gets none of them.

set(ZUMBRA_GNU_LIKE OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(ZUMBRA_GNU_LIKE ON)
endif()

# ---- Sanitizers: -DZUMBRA_SANITIZE=address,undefined or =thread ------------------------------
set(ZUMBRA_SANITIZE "" CACHE STRING "Comma-separated sanitizers (address,undefined or thread)")
# ---- Fuzz targets (tests/fuzz, clang only): everything gets libFuzzer's coverage ----------------
option(ZUMBRA_FUZZ "Build the fuzz targets (needs clang)" OFF)

if(ZUMBRA_GNU_LIKE)
    add_compile_options(-Wall -Wextra)
    if(ZUMBRA_SANITIZE)
        # -O1 with line tables only (after, so instead of, the build type's -O2 -g): what the
        # sanitizers' reports need, in about half the compile time.
        add_compile_options(-fsanitize=${ZUMBRA_SANITIZE} -fno-omit-frame-pointer
            -fno-sanitize-recover=all -O1 -g1)
        add_link_options(-fsanitize=${ZUMBRA_SANITIZE})
    endif()
    if(ZUMBRA_FUZZ)
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
elseif(ZUMBRA_SANITIZE OR ZUMBRA_FUZZ)
    message(FATAL_ERROR "ZUMBRA_SANITIZE and ZUMBRA_FUZZ need GCC or Clang")
endif()

# Third-party sources built with the program: their warnings are not ours to fix.
function(zumbra_third_party_sources)
    if(ZUMBRA_GNU_LIKE)
        set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-w")
    endif()
endfunction()

# A build step run on the build machine: it gains nothing from sanitizers or coverage, which
# would only slow every build down.
function(zumbra_plain_build_tool target)
    foreach(prop COMPILE_OPTIONS LINK_OPTIONS)
        get_target_property(options ${target} ${prop})
        if(options)
            list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize")
            set_target_properties(${target} PROPERTIES ${prop} "${options}")
        endif()
    endforeach()
endfunction()

# A libFuzzer program: links the fuzzer's own main.
function(zumbra_fuzz_program target)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endfunction()
