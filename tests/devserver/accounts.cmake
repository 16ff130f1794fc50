# Included from tests/devserver/CMakeLists.txt: the account routes of the dev server.

# The Debian build of cpp-httplib is compiled with TLS, zlib and brotli support; code using its
# header must see the same switches or the classes differ in layout from the library's.
if(NOT TARGET httplib_pkg)
    find_library(HTTPLIB_LIBRARY NAMES cpp-httplib REQUIRED)
    add_library(httplib_pkg INTERFACE)
    target_compile_definitions(httplib_pkg INTERFACE
        CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
    target_link_libraries(httplib_pkg INTERFACE ${HTTPLIB_LIBRARY} OpenSSL::SSL OpenSSL::Crypto
        Threads::Threads)
endif()

zumbra_test(devserver_accounts
    SOURCES accounts_test.cpp ${CMAKE_SOURCE_DIR}/tools/devserver/accounts.cpp
    LIBS httplib_pkg OpenSSL::Crypto nlohmann_json::nlohmann_json)
target_include_directories(test_devserver_accounts PRIVATE ${CMAKE_SOURCE_DIR}/tools/devserver)
