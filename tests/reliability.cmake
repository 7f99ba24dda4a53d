# korveld under faults and abuse, on a terminal in tmux and without one: hostile file names
# and typed input, a list file that cannot be written, signals, resizes, a failing transfer
# program, a closed standard input.
add_test(NAME reliability
  COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/reliability_test.py $<TARGET_FILE:korveld> ${TMUX})
set_tests_properties(reliability PROPERTIES TIMEOUT 300 LABELS e2e)
