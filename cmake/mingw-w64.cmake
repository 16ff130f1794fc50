# Cross-builds for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, so std::thread
# and std::mutex exist). Programs run through Wine (cmake/wine-run), so ctest and
# gtest_discover_tests work unchanged.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DZUMBRA_WINDOWS_DEPS=<prefix> ...
# scripts/build-windows builds the dependency prefix.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZUMBRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZUMBRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUMBRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUMBRA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZUMBRA_MINGW_TRIPLE}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${ZUMBRA_MINGW_TRIPLE}-ranlib CACHE FILEPATH "Archive indexer")

# The dependency prefix; try_compile projects see it through the environment.
if(NOT ZUMBRA_WINDOWS_DEPS AND DEFINED ENV{ZUMBRA_WINDOWS_DEPS})
    set(ZUMBRA_WINDOWS_DEPS "$ENV{ZUMBRA_WINDOWS_DEPS}")
endif()
if(ZUMBRA_WINDOWS_DEPS)
    set(ENV{ZUMBRA_WINDOWS_DEPS} "${ZUMBRA_WINDOWS_DEPS}")
endif()
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZUMBRA_WINDOWS_DEPS)

# Libraries, headers and packages come only from the prefix and the mingw system folder, never
# from the build machine's /usr; programs (compilers, Wine, tools) come from the build machine.
set(CMAKE_FIND_ROOT_PATH ${ZUMBRA_WINDOWS_DEPS} /usr/${ZUMBRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config likewise looks only inside the prefix.
set(ENV{PKG_CONFIG_LIBDIR} "${ZUMBRA_WINDOWS_DEPS}/lib/pkgconfig:/usr/${ZUMBRA_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One self-contained program: no DLLs of the compiler's run-time or of zlib to ship.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
