# Included from tests/devserver/CMakeLists.txt: the demo game, run as a real process.
zumbra_test(devserver_demogame SOURCES demogame_test.cpp LABELS process)
add_dependencies(test_devserver_demogame zumbra-demogame)
