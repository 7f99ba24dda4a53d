# The Windows package: cpack -G ZIP in the build folder gives korveld-VERSION-win64.zip with
# korveld.exe (stripped), the README and the licence in one folder.

install(TARGETS korveld RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
foreach(licence LICENSE LICENSE.md LICENSE.txt COPYING)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${licence})
    install(FILES ${PROJECT_SOURCE_DIR}/${licence} DESTINATION .)
  endif()
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME korveld)
set(CPACK_PACKAGE_VENDOR "KORVELD developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)

# What the ZIP holds, checked after the package is made; korveld.exe's headers and imports are
# read with mingw-w64's objdump.
if(NOT BUILD_TESTING)
  return()
endif()
add_test(NAME packaging.zip
  COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_zip.py
    --cpack ${CMAKE_CPACK_COMMAND} --build ${CMAKE_BINARY_DIR} --source ${PROJECT_SOURCE_DIR}
    --version ${PROJECT_VERSION}
    --strip ${CMAKE_STRIP} --objdump ${CMAKE_OBJDUMP})
set_tests_properties(packaging.zip PROPERTIES LABELS packaging TIMEOUT 300)
