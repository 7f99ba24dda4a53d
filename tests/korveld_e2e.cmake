# korveld itself on a real terminal: typed at in tmux, its screens, list file, transfer
# arguments and exit status compared with what is expected.
add_test(NAME korveld_e2e
  COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/korveld_e2e_test.py $<TARGET_FILE:korveld> ${TMUX})
set_tests_properties(korveld_e2e PROPERTIES TIMEOUT 120 LABELS e2e
  ENVIRONMENT KORVELD_VERSION=${PROJECT_VERSION})
