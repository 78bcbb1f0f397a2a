# Runs COMMAND (a list) with a TIMEOUT in seconds and passes when it ends
# with a non-zero status and its output matches the regular expression EXPECT.
# Usage: cmake -DCOMMAND=... -DEXPECT=... -DTIMEOUT=... -P cluster_expect_failure.cmake
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${TIMEOUT})
message("${out}${err}")
message("exit status: ${status}")
if(status STREQUAL "0")
  message(FATAL_ERROR "expected a non-zero exit status")
elseif(NOT status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "did not end by itself: ${status}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "output does not match: ${EXPECT}")
endif()
