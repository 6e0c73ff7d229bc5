# tbctl against a running dev host, end to end. Run with cmake -P:
#   -DRUN_PAIR=program[,arg...] -DDEV_HOST_PROGRAM=program
#   -DTBCTL=program[,arg...] -DTBCTL_PROGRAM=program -DDURATION=seconds
#   -DAGENT_ROOT=folder -DAGENT_ROOT_DRIVE=Z: (or empty) -DSETTINGS=file
# The _PROGRAM paths are started by the runner RUN_PAIR, so they are paths
# its system reads, without an emulator.
# The dev host runs with its own agent root and settings, no module taking,
# while this same script, in the role "client", waits for the plug-in to
# answer and runs tbctl's commands against it. Both run at once as the two
# ends of one execute_process pipe: when the client is done, the pipe ends
# and so does the dev host, with status 1, its normal end. DURATION is only
# an upper bound, for a client that never ends.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../beside_dev_host.cmake)

function(expect_run expected_status stdout_pattern)
  run_tbctl(status stdout stderr ${ARGN})
  string(JOIN " " shown ${ARGN})
  # The client's standard output is the dev host's input: say it on stderr.
  message(NOTICE "tbctl ${shown}: status ${status}\n${stdout}${stderr}")
  if(NOT status STREQUAL expected_status)
    message(SEND_ERROR "tbctl ${shown}: exit status ${status}, expected ${expected_status}")
  endif()
  if(NOT stdout MATCHES "${stdout_pattern}")
    message(SEND_ERROR "tbctl ${shown}: output does not match: ${stdout_pattern}")
  endif()
  set(last_stdout "${stdout}" PARENT_SCOPE)
  set(last_match "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

if(ROLE STREQUAL "client")
  set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/bin")
  wait_for("the plug-in's handler answers" "^reply 0: recv_succ\n$" ack)
  # The handler is there from the second start-up stage, the buckets only
  # from the fifth.
  wait_for("both buckets active" "\"active\":true.*\"active\":true" --json status)

  expect_run(0 "^reply 0: recv_succ\n$" ack)

  # The settings file gives bucket 0 7 tokens a tick up to 1000, bucket 1 3 a
  # tick up to 5: the counts show that the record is this agent's.
  expect_run(0 "^reply 0: recv_succ\nbucket 0: ([0-9]+) tokens?\n$" count 0)
  math(EXPR rest "0${last_match} % 7")
  if(NOT rest EQUAL 0)
    message(SEND_ERROR "bucket 0 holds ${last_match}, not a multiple of 7")
  endif()
  expect_run(0 "^reply 0: recv_succ\nbucket 1: (0|3|5) tokens?\n$" count 1)

  expect_run(0 "^bucket +state +tokens +capacity +refill\n0 +active +[0-9]+ +1000 +7\n1 +active +[035] +5 +3\n$"
             status)

  expect_run(0 "" status --json)
  foreach(bucket 0 1)
    string(JSON type GET "${last_stdout}" buckets ${bucket} bucket)
    string(JSON capacity GET "${last_stdout}" buckets ${bucket} capacity)
    string(JSON tokens GET "${last_stdout}" buckets ${bucket} tokens)
    string(JSON refill GET "${last_stdout}" buckets ${bucket} refill)
    message(NOTICE "bucket ${type}: ${tokens} of ${capacity}, ${refill} a second")
    if(NOT type EQUAL bucket OR tokens LESS 0 OR tokens GREATER capacity)
      message(SEND_ERROR "bucket ${bucket} in the JSON: bucket ${type}, ${tokens} of ${capacity}")
    endif()
  endforeach()
  string(JSON format GET "${last_stdout}" version)
  string(JSON code GET "${last_stdout}" code)
  string(JSON capacity_0 GET "${last_stdout}" buckets 0 capacity)
  string(JSON refill_1 GET "${last_stdout}" buckets 1 refill)
  if(NOT format EQUAL 1 OR NOT code EQUAL 0 OR NOT capacity_0 EQUAL 1000 OR NOT refill_1 EQUAL 3)
    message(SEND_ERROR "the JSON status is not this agent's: ${last_stdout}")
  endif()

  expect_run(0 "^\\{\"version\":1,\"code\":0,\"text\":\"recv_succ\",\"payload\":\"1\",\"outcome\":\"count\",\"bucket\":1,\"tokens\":[035]\\}\n$"
             --json count 1)
  expect_run(1 "^reply 1: error cmd\n$" send 3)
  expect_run(1 "^reply 1: error cmd\n$" send -1 payload)
  expect_run(0 "^reply 0: recv_succ\nbucket 7: not a bucket type \\(read as 7\\)\n$" send 2 7)
  expect_run(0 "^reply 0: recv_succ\npayload \" 1\": [035] tokens?\n$" send 2 " 1")

  # Found by --root alone, the log included.
  unset(ENV{ZEM_AGENT_ROOT})
  expect_run(0 "^reply 0: recv_succ\nbucket 1: (0|3|5) tokens?\n$" --root "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/bin" count 1)
  set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/bin")

  # The first beat follows the activation at once, in the next stage.
  wait_for("the module's first beat" "^token_bucket: alive" alive)
  expect_run(0 "^token_bucket: alive, last beat [0-9]+ s ago \\(budget 180 s, pid [0-9]+\\)\n$" alive)
  expect_run(0 "^\\{\"version\":1,\"alive\":true,\"modules\":\\[\\{\"name\":\"token_bucket\",\"alive\":true,.*\"budget_ms\":180000," alive --json)
  return()
endif()

fresh_agent_root("${AGENT_ROOT}" "${AGENT_ROOT_DRIVE}" "${SETTINGS}")
# Each record of the module's log in a file of its own: a count's request
# and its outcome land in two files made after tbctl noted where the log
# ended, and tbctl must follow the log's rotation to both.
set(ENV{ZEM_LOG_MAX_BYTES} 1)

# The dev host is started by a runner that, once it has ended, runs tbctl
# alive while the dev host's ended process still holds its id: the record's
# process is then this dev host's, whatever else the machine starts.
set(DEV_HOST_AFTER --then ${TBCTL_PROGRAM} --timeout 60000 alive)
run_client_beside_dev_host(${CMAKE_CURRENT_LIST_FILE} "${RUN_PAIR},${DEV_HOST_PROGRAM}" ${DURATION} "-DTBCTL=${TBCTL}"
  "-DAGENT_ROOT=${AGENT_ROOT}" "-DAGENT_ROOT_DRIVE=${AGENT_ROOT_DRIVE}")

# The dev host has ended, and its record with it: the registry still holds
# the last beat, but its process is no more.
if(NOT dev_host_output MATCHES "\nrun_pair: the second ended with status ([0-9-]+)\n$")
  message(SEND_ERROR "tbctl alive did not run after the dev host")
elseif(NOT CMAKE_MATCH_1 STREQUAL "1")
  message(SEND_ERROR "tbctl alive after the dev host ended: exit status ${CMAKE_MATCH_1}, expected 1")
endif()
if(NOT dev_host_output MATCHES "\ntoken_bucket: gone, its process [0-9]+ has ended \\(last beat [0-9]+ s ago, budget 180 s\\)\nrun_pair: ")
  message(SEND_ERROR "tbctl alive after the dev host ended does not say it is gone")
endif()
