# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads,
# which std::thread and std::mutex need). Test executables run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZYM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZYM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZYM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZYM_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZYM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The game's machine has no mingw runtime: libstdc++, libgcc and winpthread
# go into every binary, which then imports Windows system DLLs only.
set(ZYM_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${ZYM_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${ZYM_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${ZYM_STATIC_RUNTIME}")

# CTest (and test discovery) run Windows programs through Wine, in a prefix
# of the build's own, so a user's Wine set-up is never touched.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh;${CMAKE_BINARY_DIR}/wine")
