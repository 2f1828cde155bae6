# Shared line of sight on the platform. Everywhere: the stubs as built for Windows, disassembled
# and compared with their instructions. In the 32-bit build also: the patches applied to a fake
# game image at the game's own addresses (inside the program's image, based where the game's is),
# and the patched routines run.
if(KELVRIX_WIN64)
  set(KELVRIX_LOS_ARCH win64)
else()
  set(KELVRIX_LOS_ARCH win32)
endif()
add_executable(kelvrix_los_stub_dump ${CMAKE_SOURCE_DIR}/tests/win32/los/los_stub_dump.cpp)
target_link_libraries(kelvrix_los_stub_dump PRIVATE kelvrix_recorder kelvrix_platform ${KELVRIX_COMMON})
target_link_options(kelvrix_los_stub_dump PRIVATE -static)
add_test(NAME los_stubs
  COMMAND ${CMAKE_SOURCE_DIR}/tests/win32/los/los_stubs_check.sh ${KELVRIX_LOS_ARCH}
          ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh $<TARGET_FILE:kelvrix_los_stub_dump>
          ${CMAKE_SOURCE_DIR}/tests/data/peers/los_stubs.txt ${CMAKE_BINARY_DIR}/los-test)
set_tests_properties(los_stubs PROPERTIES ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-los")
if(NOT KELVRIX_WIN64)
  add_executable(kelvrix_los_wine_tests ${CMAKE_SOURCE_DIR}/tests/win32/los/los_wine_test.cpp)
  target_include_directories(kelvrix_los_wine_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(kelvrix_los_wine_tests PRIVATE kelvrix_recorder kelvrix_loopback kelvrix_platform
    ${KELVRIX_COMMON} gtest gtest_main)
  target_link_options(kelvrix_los_wine_tests PRIVATE -static -Wl,--image-base=0x400000)
  add_test(NAME los_wine COMMAND kelvrix_los_wine_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(los_wine PROPERTIES ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-los")
endif()
