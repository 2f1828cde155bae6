# The statistics plug-in contract and the game-hook tool's mapping under Wine: a test plug-in
# "netstat.dll" beside a program that drives the recorder core with the Win32 services.
add_library(kelvrix_test_netstat SHARED ${CMAKE_SOURCE_DIR}/tests/win32/plugin/test_netstat.cpp)
set_target_properties(kelvrix_test_netstat PROPERTIES PREFIX "" OUTPUT_NAME netstat
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugin-test)
target_link_options(kelvrix_test_netstat PRIVATE -static -Wl,--kill-at)
add_executable(kelvrix_plugin_wine_tests ${CMAKE_SOURCE_DIR}/tests/win32/plugin/plugin_wine_test.cpp)
set_target_properties(kelvrix_plugin_wine_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugin-test)
add_dependencies(kelvrix_plugin_wine_tests kelvrix_test_netstat)
target_include_directories(kelvrix_plugin_wine_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(kelvrix_plugin_wine_tests PRIVATE kelvrix_recorder kelvrix_loopback kelvrix_platform
  ${KELVRIX_COMMON} gtest)
target_link_options(kelvrix_plugin_wine_tests PRIVATE -static)
add_test(NAME plugin_wine COMMAND kelvrix_plugin_wine_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(plugin_wine PROPERTIES ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-plugin")
