# What the Windows build needs beside the common one: GoogleTest built from Debian's sources
# with the cross compiler, and wine to run what was built.

set(KORVELD_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
if(NOT EXISTS ${KORVELD_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${KORVELD_GTEST_SOURCE} "
                      "(Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
# GoogleTest is someone else's code: its warnings are not ours to fail on.
# It makes the targets GTest::gtest and GTest::gtest_main itself.
add_subdirectory(${KORVELD_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(target gtest gtest_main)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS -w)
endforeach()

find_program(WINE wine REQUIRED)
find_program(WINESERVER wineserver REQUIRED)
# The wine prefix of this build folder: the tests never touch the user's own.
set(KORVELD_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/wine_run.py
    ${KORVELD_WINEPREFIX})
