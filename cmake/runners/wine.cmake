# Runs the cross-built programs (the tool and its tests) under Wine, each
# build in a Wine prefix of its own, so that `ctest` works as on Linux.
find_program(BRAXEL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(BRAXEL_WINE NAMES wine64 wine)
find_program(BRAXEL_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine)
if(NOT BRAXEL_WINE OR NOT BRAXEL_WINESERVER)
  message(WARNING "Wine not found (Debian package wine64): the Windows tests cannot run here")
  return()
endif()

set(BRAXEL_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH
    "Private Wine prefix in which the tests run")
set(BRAXEL_WINE_RUN "${CMAKE_BINARY_DIR}/wine-run")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${BRAXEL_WINE_RUN}
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
               GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRAXEL_WINE_RUN})
endif()
# Every test requires this fixture: a persistent Wine server, started and
# warmed up before the first test and stopped after the last.
set(BRAXEL_WINE_FIXTURE wine)
