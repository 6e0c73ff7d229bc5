# For the test scripts run with cmake -P that check a running dev host from
# outside with tbctl (TBCTL, a comma-separated list, an emulator first under
# Wine).
include(${CMAKE_CURRENT_LIST_DIR}/run_captured.cmake)

# Generous: a loaded machine or Wine's first start.
set(ANSWER_DEADLINE_S 120)

function(run_tbctl out_status out_stdout out_stderr)
  # tbctl's own default of 3 s is for a person at a terminal; here one slow
  # answer on a loaded machine must not fail a check that is not retried.
  run_captured("${TBCTL}" status stdout stderr --timeout 60000 ${ARGN})
  set(${out_status} "${status}" PARENT_SCOPE)
  set(${out_stdout} "${stdout}" PARENT_SCOPE)
  set(${out_stderr} "${stderr}" PARENT_SCOPE)
endfunction()

# Polls until `tbctl ARGS` exits 0 and its output matches the pattern, for
# ANSWER_DEADLINE_S at the most; sets last_stdout in the caller to that output.
function(wait_for what pattern)
  string(TIMESTAMP start "%s")
  while(TRUE)
    run_tbctl(status stdout stderr ${ARGN})
    if(status STREQUAL "0" AND stdout MATCHES "${pattern}")
      set(last_stdout "${stdout}" PARENT_SCOPE)
      return()
    endif()
    string(TIMESTAMP now "%s")
    math(EXPR waited "${now} - ${start}")
    if(waited GREATER ANSWER_DEADLINE_S)
      message(FATAL_ERROR "${what}: not within ${ANSWER_DEADLINE_S} s; last: status ${status}\n${stdout}${stderr}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.2)
  endwhile()
endfunction()

# Makes `root` a fresh agent root with `settings` as the plug-in's settings
# file, and the root of every program run from here on (ZEM_AGENT_ROOT):
# its bin/, after `drive` (Z: for a Windows program under Wine, which sees
# this machine's folders on that drive; else empty).
function(fresh_agent_root root drive settings)
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}/bin" "${root}/config")
  file(COPY_FILE "${settings}" "${root}/config/cap_log_conf.ini")
  # The agent takes settings that only their owner may write.
  file(CHMOD "${root}/config/cap_log_conf.ini" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(ENV{ZEM_AGENT_ROOT} "${drive}${root}/bin")
endfunction()

# Runs `script` again in the role "client" (-DROLE=client and the definitions
# that follow), its standard output piped into a dev host that ends when
# that input ends, no module taking. `duration` only bounds a client that
# never ends. Shows what both said, and fails unless the client ends with 0
# and the dev host with 1, its normal end. The dev host's output (its lines
# ending in "\n") is left in dev_host_output. DEV_HOST_AFTER, when set, is
# a list of words put after the dev host's own options (for a runner that
# starts the dev host and then something else).
function(run_client_beside_dev_host script dev_host_list duration)
  string(REPLACE "," ";" dev_host "${dev_host_list}")
  # The client's output goes into the dev host's input, which it never reads;
  # the dev host's own output is shown here.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DROLE=client ${ARGN} -P ${script}
    COMMAND ${dev_host} --rate0 0 --rate1 0 --duration ${duration} --until-input-ends ${DEV_HOST_AFTER}
    RESULTS_VARIABLE statuses OUTPUT_VARIABLE dev_host_output ERROR_VARIABLE errors TIMEOUT 280)
  # Windows programs end their lines with "\r\n".
  string(REPLACE "\r\n" "\n" dev_host_output "${dev_host_output}")
  set(dev_host_output "${dev_host_output}" PARENT_SCOPE)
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
