# Runs a program and checks its exit status and its output. Run with cmake -P:
#   -DCOMMAND=program,arg,... -DSTATUS=1 -DPATTERNS=regex|regex|...
# STATUS=failure takes any status but 0. Every pattern must match somewhere
# in the program's standard output, and each of -DERROR_PATTERNS in its
# standard error; -DSEPARATOR=text splits the patterns instead of "|", for
# patterns with alternatives.
# With -DAGENT_ROOT=folder -DSETTINGS=file, the program runs with "@" in that
# fresh folder (its bin/), and the file as its settings there.
cmake_minimum_required(VERSION 3.25)

if(AGENT_ROOT)
  file(REMOVE_RECURSE "${AGENT_ROOT}")
  file(MAKE_DIRECTORY "${AGENT_ROOT}/bin" "${AGENT_ROOT}/config")
  if(SETTINGS)
    file(COPY_FILE "${SETTINGS}" "${AGENT_ROOT}/config/cap_log_conf.ini")
    # The agent takes settings that only their owner may write.
    file(CHMOD "${AGENT_ROOT}/config/cap_log_conf.ini" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  # A Windows program under Wine sees this machine's folders on its drive Z:.
  set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/bin")
endif()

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
if(NOT DEFINED SEPARATOR)
  set(SEPARATOR "|")
endif()
function(expect_matches text what pattern_text)
  string(REPLACE "${SEPARATOR}" ";" patterns "${pattern_text}")
  foreach(pattern IN LISTS patterns)
    if(NOT text MATCHES "${pattern}")
      message(SEND_ERROR "no match in the ${what} for: ${pattern}")
    endif()
  endforeach()
endfunction()
expect_matches("${output}" output "${PATTERNS}")
expect_matches("${errors}" errors "${ERROR_PATTERNS}")
