# The stub transfer program: records its arguments and the list it was given.
add_executable(vemzo2_stub ${CMAKE_CURRENT_LIST_DIR}/vemzo2_stub.cpp)
target_link_libraries(vemzo2_stub PRIVATE system)
target_link_options(vemzo2_stub PRIVATE -municode)
set_target_properties(vemzo2_stub PROPERTIES OUTPUT_NAME vemzo2
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stub)

# korveld.exe under wine in tmux: its screens, the list file, the transfer program's arguments
# and the exit status.
add_test(NAME korveld_wine_e2e
  COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/korveld_wine_e2e_test.py
    $<TARGET_FILE:korveld> $<TARGET_FILE:vemzo2_stub> ${PROJECT_SOURCE_DIR}/cmake/wine_run.py
    ${KORVELD_WINEPREFIX} ${TMUX})
set_tests_properties(korveld_wine_e2e PROPERTIES TIMEOUT 300 LABELS e2e FIXTURES_REQUIRED wine)

# korveld.exe and the Windows vemzo2.exe send a list over a COM port that the prefix maps to a
# socat pseudo-terminal; lrzsz's receivers take the files.
add_test(NAME korveld_wine_serial
  COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/korveld_wine_serial_test.py
    $<TARGET_FILE:korveld> $<TARGET_FILE:vemzo2_win32> ${PROJECT_SOURCE_DIR}/cmake/wine_run.py
    ${KORVELD_WINEPREFIX} ${TMUX})
set_tests_properties(korveld_wine_serial PROPERTIES TIMEOUT 600 LABELS e2e FIXTURES_REQUIRED wine)
