# The product: 32-bit Windows. Tests run under 32-bit wine (a 64-bit prefix
# that runs 32-bit programs, as users' 64-bit Windows does), one prefix per
# build tree.
set(HX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
