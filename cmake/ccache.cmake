# Every compile of every build folder (normal, release, sanitizers, fuzzing, Windows) goes
# through ccache when it is installed. The cache lives outside the checkout, in
#   ${ZUMBRA_CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zumbra/ccache}
# and paths below the checkout are hashed relative to it, so a fresh clone in another folder
# reuses what any checkout on the machine compiled before. (The debugging information then names
# the folder the object was first compiled in.) -DZUMBRA_CCACHE=OFF, or no ccache on the
# machine, compiles as before.
option(ZUMBRA_CCACHE "Compile through ccache when it is installed" ON)

if(ZUMBRA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
    find_program(ZUMBRA_CCACHE_PROGRAM ccache)
    if(ZUMBRA_CCACHE_PROGRAM)
        if(DEFINED ENV{ZUMBRA_CCACHE_DIR})
            set(cache_dir "$ENV{ZUMBRA_CCACHE_DIR}")
        elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
            set(cache_dir "$ENV{XDG_CACHE_HOME}/zumbra/ccache")
        else()
            set(cache_dir "$ENV{HOME}/.cache/zumbra/ccache")
        endif()
        # The settings travel with the command, so a build started by hand (ninja -C build)
        # uses the same cache as the scripts.
        set(launcher /usr/bin/env "CCACHE_DIR=${cache_dir}" "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
            CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=12G ${ZUMBRA_CCACHE_PROGRAM})
        set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
        message(STATUS "Compiling through ccache, cache in ${cache_dir}")
    endif()
endif()
