# The portable Linux release (scripts/release): the program links in every library that a
# player's desktop may lack, and needs only what every Linux desktop has: the C library,
# OpenGL and X11, libcurl with OpenSSL, and GLib. Static are Debian's own static libraries where
# Debian ships them (FreeType with libpng and Brotli, zlib, bzip2, Zstandard, TurboJPEG, Dear ImGui,
# stb) and
# GLFW, libzip and ISA-L from the prefix scripts/release builds from Debian's source packages
# (ZUMBRA_PORTABLE_DEPS). The C++ runtime goes in too: a desktop's may be older than ours.

if(NOT ZUMBRA_PORTABLE_DEPS OR NOT EXISTS "${ZUMBRA_PORTABLE_DEPS}/include")
    message(FATAL_ERROR "ZUMBRA_PORTABLE_DEPS must name the prefix scripts/release builds "
        "(got '${ZUMBRA_PORTABLE_DEPS}')")
endif()

find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
# Shared, from the desktop.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(OpenGL REQUIRED)

# Static from here on: only archives are found.
set(zumbra_saved_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(PNG REQUIRED)
find_library(BROTLIDEC_LIBRARY brotlidec REQUIRED)
find_library(BROTLICOMMON_LIBRARY brotlicommon REQUIRED)
find_package(Freetype REQUIRED)
# Debian's static FreeType reads PNG glyphs and Brotli-packed fonts; its archive names neither.
set_property(TARGET Freetype::Freetype APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    PNG::PNG ${BROTLIDEC_LIBRARY} ${BROTLICOMMON_LIBRARY} ZLIB::ZLIB)

find_package(glfw3 3.3 REQUIRED CONFIG PATHS "${ZUMBRA_PORTABLE_DEPS}/lib/cmake/glfw3"
    NO_DEFAULT_PATH)
find_package(libzip REQUIRED CONFIG PATHS "${ZUMBRA_PORTABLE_DEPS}/lib/cmake/libzip"
    NO_DEFAULT_PATH)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBZIP INTERFACE libzip::zip ZLIB::ZLIB BZip2::BZip2)

find_path(ISAL_INCLUDE_DIR isa-l.h PATHS "${ZUMBRA_PORTABLE_DEPS}/include" NO_DEFAULT_PATH REQUIRED)
find_library(ISAL_LIBRARY isal PATHS "${ZUMBRA_PORTABLE_DEPS}/lib" NO_DEFAULT_PATH REQUIRED)
add_library(PkgConfig::ISAL INTERFACE IMPORTED)
target_include_directories(PkgConfig::ISAL SYSTEM INTERFACE ${ISAL_INCLUDE_DIR})
target_link_libraries(PkgConfig::ISAL INTERFACE ${ISAL_LIBRARY})

find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
find_library(ZSTD_LIBRARY zstd REQUIRED)
add_library(PkgConfig::ZSTD INTERFACE IMPORTED)
target_include_directories(PkgConfig::ZSTD SYSTEM INTERFACE ${ZSTD_INCLUDE_DIR})
target_link_libraries(PkgConfig::ZSTD INTERFACE ${ZSTD_LIBRARY})

find_path(TURBOJPEG_INCLUDE_DIR turbojpeg.h REQUIRED)
find_library(TURBOJPEG_LIBRARY turbojpeg REQUIRED)
add_library(PkgConfig::TURBOJPEG INTERFACE IMPORTED)
target_include_directories(PkgConfig::TURBOJPEG SYSTEM INTERFACE ${TURBOJPEG_INCLUDE_DIR})
target_link_libraries(PkgConfig::TURBOJPEG INTERFACE ${TURBOJPEG_LIBRARY})

# Debian's static Dear ImGui and stb; the main list sets their headers.
find_library(IMGUI_LIBRARY NAMES imgui REQUIRED)
find_library(STB_LIBRARY NAMES stb REQUIRED)

set(CMAKE_FIND_LIBRARY_SUFFIXES ${zumbra_saved_suffixes})

# A library named but never called is no reason to need it on the player's machine.
add_link_options(-static-libstdc++ -static-libgcc -Wl,--as-needed)
