# The stub transfer program: records its arguments and the list it was given.
add_executable(vemzo2_stub ${CMAKE_CURRENT_LIST_DIR}/vemzo2_stub.cpp)
target_link_libraries(vemzo2_stub PRIVATE console)
target_link_options(vemzo2_stub PRIVATE -municode)
set_target_properties(vemzo2_stub PROPERTIES OUTPUT_NAME vemzo2
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stub)
