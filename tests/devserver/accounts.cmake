# Included from tests/devserver/CMakeLists.txt: the account routes of the dev server.

zumbra_test(devserver_accounts
    SOURCES accounts_test.cpp ${CMAKE_SOURCE_DIR}/tools/devserver/accounts.cpp
    LIBS PkgConfig::HTTPLIB OpenSSL::Crypto nlohmann_json::nlohmann_json)
target_include_directories(test_devserver_accounts PRIVATE ${CMAKE_SOURCE_DIR}/tools/devserver)
