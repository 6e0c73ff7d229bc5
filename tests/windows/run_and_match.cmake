# Runs a program and checks its exit status and its output. Run with cmake -P:
#   -DCOMMAND=program,arg,... -DSTATUS=1 -DPATTERNS=regex|regex|...
# STATUS=failure takes any status but 0. Every pattern must match somewhere
# in the program's standard output.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" command "${COMMAND}")
execute_process(COMMAND ${command} RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 240)
message(STATUS "output:\n${output}")
if(errors)
  message(STATUS "errors:\n${errors}")
endif()
if(STATUS STREQUAL "failure")
  if(status STREQUAL "0" OR NOT status MATCHES "^[0-9]+$")
    message(SEND_ERROR "exit status ${status}, expected a failing one")
  endif()
elseif(NOT status STREQUAL STATUS)
  message(SEND_ERROR "exit status ${status}, expected ${STATUS}")
endif()
string(REPLACE "|" ";" patterns "${PATTERNS}")
foreach(pattern IN LISTS patterns)
  if(NOT output MATCHES "${pattern}")
    message(SEND_ERROR "no match in the output for: ${pattern}")
  endif()
endforeach()
