# The same sources for 64-bit Windows, whose tests run under 64-bit Wine where a machine
# cannot execute 32-bit programs; never the deliverables.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KELVRIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(KELVRIX_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
