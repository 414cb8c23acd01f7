# Toolchain for the Windows x86-64 programs, built on Debian with MinGW-w64
# (the posix thread model, for std::thread and std::mutex) and linked
# statically: the programs import only DLLs that every Windows has.
#
# BRIVASTO_WINDOWS_DEPS (a cache variable or the environment variable) is
# the folder scripts/prepare-windows-deps.sh prepared: ICU, libxml2 and
# GoogleTest built for Windows. Programs and tests run through Wine
# (CMAKE_CROSSCOMPILING_EMULATOR), in a Wine prefix of the build tree's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRIVASTO_WINDOWS_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRIVASTO_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRIVASTO_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${BRIVASTO_WINDOWS_HOST}-windres)

if(NOT BRIVASTO_WINDOWS_DEPS AND DEFINED ENV{BRIVASTO_WINDOWS_DEPS})
  set(BRIVASTO_WINDOWS_DEPS $ENV{BRIVASTO_WINDOWS_DEPS})
endif()
if(NOT BRIVASTO_WINDOWS_DEPS OR NOT EXISTS ${BRIVASTO_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "BRIVASTO_WINDOWS_DEPS must name a folder prepared by "
                      "scripts/prepare-windows-deps.sh (it is: '${BRIVASTO_WINDOWS_DEPS}')")
endif()
set(BRIVASTO_WINDOWS_DEPS ${BRIVASTO_WINDOWS_DEPS} CACHE PATH "Windows libraries (scripts/prepare-windows-deps.sh)")
# try_compile projects read this file again and need the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRIVASTO_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${BRIVASTO_WINDOWS_HOST} ${BRIVASTO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ICU's static libraries carry an "s" (libsicuuc.a), which FindICU does not
# look for outside MSVC; the data library holds the converters.
set(ICU_INCLUDE_DIR ${BRIVASTO_WINDOWS_DEPS}/include CACHE PATH "")
set(ICU_UC_LIBRARY_RELEASE ${BRIVASTO_WINDOWS_DEPS}/lib/libsicuuc.a CACHE FILEPATH "")
set(ICU_I18N_LIBRARY_RELEASE ${BRIVASTO_WINDOWS_DEPS}/lib/libsicuin.a CACHE FILEPATH "")
set(ICU_DATA_LIBRARY_RELEASE ${BRIVASTO_WINDOWS_DEPS}/lib/libsicudt.a CACHE FILEPATH "")
set(LIBXML2_INCLUDE_DIR ${BRIVASTO_WINDOWS_DEPS}/include/libxml2 CACHE PATH "")
set(LIBXML2_LIBRARY ${BRIVASTO_WINDOWS_DEPS}/lib/libxml2.a CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(BRIVASTO_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(BRIVASTO_WINE64)
    # A Wine prefix of this build tree's own, quiet, without the .NET and
    # HTML engines Wine would offer to install.
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
        ${BRIVASTO_WINE64})
  endif()
endif()
