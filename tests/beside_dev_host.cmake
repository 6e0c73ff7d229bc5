# For the test scripts run with cmake -P that check a running dev host from
# outside: runs `script` again in the role "client" (-DROLE=client and the
# definitions that follow), its standard output piped into a dev host that
# ends when that input ends, no module taking. `duration` only bounds a
# client that never ends. Shows what both said, and fails unless the client
# ends with 0 and the dev host with 1, its normal end.
function(run_client_beside_dev_host script dev_host_list duration)
  string(REPLACE "," ";" dev_host "${dev_host_list}")
  # The client's output goes into the dev host's input, which it never reads;
  # the dev host's own output is the caller's to show.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DROLE=client ${ARGN} -P ${script}
    COMMAND ${dev_host} --rate0 0 --rate1 0 --duration ${duration} --until-input-ends
    RESULTS_VARIABLE statuses OUTPUT_VARIABLE dev_host_output ERROR_VARIABLE errors TIMEOUT 280)
  message(STATUS "client and dev host output:\n${errors}\n${dev_host_output}")
  list(GET statuses 0 client_status)
  list(GET statuses 1 dev_host_status)
  if(NOT client_status STREQUAL "0")
    message(SEND_ERROR "the checks against the dev host failed (status ${client_status}): see above")
  endif()
  if(NOT dev_host_status STREQUAL "1")
    message(SEND_ERROR "the dev host ended with ${dev_host_status}, not 1, its normal end")
  endif()
endfunction()
