# The Windows edition's dependencies: the same targets the Linux build gets from Debian's
# packages, found in the prefix scripts/build-windows cross-builds from Debian's source packages
# (ZUMBRA_WINDOWS_DEPS). Everything is linked statically; the programs need no DLL beyond the
# system's own.

if(NOT ZUMBRA_WINDOWS_DEPS OR NOT EXISTS "${ZUMBRA_WINDOWS_DEPS}/include")
    message(FATAL_ERROR "ZUMBRA_WINDOWS_DEPS must name the prefix scripts/build-windows builds "
        "(got '${ZUMBRA_WINDOWS_DEPS}')")
endif()
set(ZUMBRA_WINDOWS_DEPS "${ZUMBRA_WINDOWS_DEPS}" CACHE PATH "Windows dependency prefix")

find_package(nlohmann_json 3.10 REQUIRED)
find_package(glfw3 3.3 REQUIRED)
find_package(OpenGL REQUIRED)

# libzip's and FreeType's static libraries name zlib and bzip2 without finding them.
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(Freetype REQUIRED)
set_property(TARGET Freetype::Freetype APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
find_package(libzip REQUIRED CONFIG)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBZIP INTERFACE libzip::zip)

# TurboJPEG, static: turbojpeg.h exports nothing unless asked to.
find_path(TURBOJPEG_INCLUDE_DIR turbojpeg.h REQUIRED)
find_library(TURBOJPEG_LIBRARY NAMES libturbojpeg.a turbojpeg REQUIRED)
add_library(PkgConfig::TURBOJPEG INTERFACE IMPORTED)
target_include_directories(PkgConfig::TURBOJPEG SYSTEM INTERFACE ${TURBOJPEG_INCLUDE_DIR})
target_link_libraries(PkgConfig::TURBOJPEG INTERFACE ${TURBOJPEG_LIBRARY})

# Zstandard, static, for the pieces of builds published in pieces.
find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
find_library(ZSTD_LIBRARY NAMES libzstd.a zstd REQUIRED)
add_library(PkgConfig::ZSTD INTERFACE IMPORTED)
target_include_directories(PkgConfig::ZSTD SYSTEM INTERFACE ${ZSTD_INCLUDE_DIR})
target_link_libraries(PkgConfig::ZSTD INTERFACE ${ZSTD_LIBRARY})

# Static curl over Windows' own TLS (Schannel) and certificate store.
find_package(CURL REQUIRED CONFIG)
if(NOT TARGET CURL::libcurl)
    message(FATAL_ERROR "curl's CMake package in ${ZUMBRA_WINDOWS_DEPS} has no CURL::libcurl")
endif()
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    ws2_32 crypt32 secur32 bcrypt)

# The single header, without TLS: only the tests use it, over loopback.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

# libsodium, static, for the Ed25519 signatures (Windows' own cryptography has none). Its
# random source is the system's RtlGenRandom, in advapi32.
find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
find_library(SODIUM_LIBRARY NAMES libsodium.a sodium REQUIRED)
add_library(Sodium::Sodium INTERFACE IMPORTED)
target_include_directories(Sodium::Sodium SYSTEM INTERFACE ${SODIUM_INCLUDE_DIR})
target_compile_definitions(Sodium::Sodium INTERFACE SODIUM_STATIC)
target_link_libraries(Sodium::Sodium INTERFACE ${SODIUM_LIBRARY} advapi32)

# Dear ImGui and stb, built the way Debian builds libimgui.a and libstb.
set(IMGUI_INCLUDE_DIR "${ZUMBRA_WINDOWS_DEPS}/include/imgui" CACHE PATH "Dear ImGui headers")
set(IMGUI_BACKEND_DIR "${ZUMBRA_WINDOWS_DEPS}/share/imgui/backends" CACHE PATH
    "Dear ImGui back-end sources")
find_library(IMGUI_LIBRARY NAMES imgui REQUIRED)
find_library(STB_LIBRARY NAMES stb REQUIRED)
# <stb/stb_image.h> and <stb_image.h> both, as under /usr/include.
set(STB_INCLUDE_DIR "${ZUMBRA_WINDOWS_DEPS}/include/stb;${ZUMBRA_WINDOWS_DEPS}/include" CACHE STRING
    "stb headers")

