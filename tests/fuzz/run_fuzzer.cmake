# Runs one libFuzzer target for SECONDS seconds on a scratch copy of its seed corpus, so the
# committed corpus is never changed. An input that fails is kept in ARTIFACTS and named.
#   cmake -DFUZZER=... -DCORPUS=... -DSECONDS=... -DARTIFACTS=... -P run_fuzzer.cmake
foreach(var FUZZER CORPUS SECONDS ARTIFACTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzzer.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND mktemp -d "/tmp/korveld-fuzz-run-XXXXXX"
  OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "cannot make a scratch folder")
endif()
file(MAKE_DIRECTORY "${scratch}/corpus" "${scratch}/artifacts")
file(GLOB seeds "${CORPUS}/*")
if(seeds)
  file(COPY ${seeds} DESTINATION "${scratch}/corpus")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${scratch}
          "${FUZZER}" -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix=${scratch}/artifacts/ "${scratch}/corpus"
  WORKING_DIRECTORY "${scratch}"
  RESULT_VARIABLE result)

file(GLOB found "${scratch}/artifacts/*")
if(found)
  file(MAKE_DIRECTORY "${ARTIFACTS}")
  file(COPY ${found} DESTINATION "${ARTIFACTS}")
endif()
file(REMOVE_RECURSE "${scratch}")
if(NOT result EQUAL 0 OR found)
  message(FATAL_ERROR "${FUZZER} failed (${result}); failing inputs, if any, are in ${ARTIFACTS}")
endif()
