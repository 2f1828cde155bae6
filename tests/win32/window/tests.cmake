# The replayer window under Wine and Xvfb: a probe program reads and drives its controls, a
# script starts server.exe in scenes and checks what it shows, writes and asks.
add_executable(kelvrix_window_probe ${CMAKE_SOURCE_DIR}/tests/win32/window/window_probe.cpp)
target_include_directories(kelvrix_window_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(kelvrix_window_probe PRIVATE kelvrix_scenario kelvrix_sim kelvrix_replayer_window kelvrix_replayer_engine kelvrix_units kelvrix_platform ${KELVRIX_COMMON} comctl32)
target_link_options(kelvrix_window_probe PRIVATE -static)
add_executable(kelvrix_fake_game ${CMAKE_SOURCE_DIR}/tests/win32/window/fake_game.cpp)
target_link_options(kelvrix_fake_game PRIVATE -static)
if(KELVRIX_WIN64)
  set(KELVRIX_WINE_ARCH win64)
else()
  set(KELVRIX_WINE_ARCH win32)
endif()
add_custom_target(window_wine_test_programs ALL DEPENDS server kvx kelvrix_window_probe kelvrix_fake_game standin_dplayx)
add_test(NAME window_wine
  COMMAND ${CMAKE_SOURCE_DIR}/tests/win32/window/window_test.sh ${KELVRIX_WINE_ARCH}
          ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh $<TARGET_FILE:server> $<TARGET_FILE:kelvrix_window_probe>
          $<TARGET_FILE:kvx> ${CMAKE_SOURCE_DIR}/data/unitid.txt ${CMAKE_BINARY_DIR}/window-test
          $<TARGET_FILE:kelvrix_fake_game> $<TARGET_FILE:standin_dplayx>
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
# No time limit of its own: CTest's --timeout gives each machine's (an emulated one is slow).
set_tests_properties(window_wine PROPERTIES COST 1000
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-window")
