set(CMAKE_SYSTEM_PROCESSOR i686)
set(KOVALIX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# 32-bit executables cannot run here (no wine32): this target is built and linked, not run.
