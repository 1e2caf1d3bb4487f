# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers (the posix thread model,
# which std::thread needs). The target's zlib, libpng and libjpeg, built by scripts/setup,
# are looked up under KELDRA_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KELDRA_WINDOWS_PREFIX)
  if(DEFINED ENV{KELDRA_CACHE})
    set(KELDRA_WINDOWS_PREFIX "$ENV{KELDRA_CACHE}/win64/prefix")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(KELDRA_WINDOWS_PREFIX "$ENV{XDG_CACHE_HOME}/keldra/win64/prefix")
  else()
    set(KELDRA_WINDOWS_PREFIX "$ENV{HOME}/.cache/keldra/win64/prefix")
  endif()
endif()
set(KELDRA_WINDOWS_PREFIX "${KELDRA_WINDOWS_PREFIX}" CACHE PATH "Where the target's own libraries are")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KELDRA_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Programs that need no MinGW DLL beside them: only Windows' own DLLs are loaded.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
