# Cross build of the 32-bit Windows deliverables; tests run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KELVRIX_MINGW_TRIPLE i686-w64-mingw32)
set(KELVRIX_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
