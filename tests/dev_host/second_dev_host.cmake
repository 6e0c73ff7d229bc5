# A second dev host on the root of a running one: its plug-in cannot have the
# services the first one holds, and it says so and ends, while the first runs
# on unharmed. Run with cmake -P:
#   -DDEV_HOST=program[,arg...] -DTBCTL=program[,arg...] -DAGENT_ROOT=folder
#   -DAGENT_ROOT_DRIVE=Z: (or empty, not under Wine)
# The first dev host runs with its standard input from this same script in
# the role "client", which waits for it to start, plays the second twice and
# checks the first again; when the client is done, the pipe ends and so does
# the first, with status 1, its normal end.
#   1. Plainly: the endpoint answers already, so it does not load the
#      plug-in at all.
#   2. On an endpoint of its own (ZEM_IPC_ENDPOINT): it loads the plug-in,
#      which gets past the IPC registration, and the keepalive resource is
#      the first one's.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../beside_dev_host.cmake)

# The second dev host, while the first runs: it must end with 4 and one line
# of its own (matching line_pattern) saying why. One that ran as if started
# would end after its duration with 1.
function(expect_second_refused what line_pattern loads_plugin)
  run_captured("${DEV_HOST}" status stdout stderr --rate0 0 --rate1 0 --duration 30)
  message(NOTICE "second dev host, ${what}: status ${status}\n${stdout}${stderr}")
  if(NOT status STREQUAL "4")
    message(SEND_ERROR "second dev host, ${what}: exit status ${status}, expected 4")
  endif()
  string(REGEX MATCHALL "dev_host: [^\n]*\n" own_lines "${stderr}")
  list(LENGTH own_lines own_count)
  if(NOT own_count EQUAL 1 OR NOT own_lines MATCHES "^dev_host: ${line_pattern}\n$")
    message(SEND_ERROR "second dev host, ${what}: its reason is not one line naming the failure: ${own_lines}")
  endif()
  if(NOT loads_plugin AND stdout MATCHES "mox_token_bucket_init")
    message(SEND_ERROR "second dev host, ${what}: it loaded and started the plug-in")
  endif()
  if(stdout MATCHES "\\[ *[0-9]+s\\]")
    message(SEND_ERROR "second dev host, ${what}: reported as if it ran")
  endif()
endfunction()

if(ROLE STREQUAL "client")
  set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/bin")
  wait_for("the first dev host's first beat" "^token_bucket: alive, [^\n]*pid [0-9]+\\)\n$" alive)
  string(REGEX MATCH "pid ([0-9]+)\\)" pid_text "${last_stdout}")
  set(first_pid "${CMAKE_MATCH_1}")

  expect_second_refused("on the same endpoint"
    "the agent root [^\n]+ is served already \\(the endpoint [^\n]+ answers\\): the plug-in was not loaded" FALSE)
  string(RANDOM LENGTH 8 ALPHABET 0123456789abcdef tag)
  if(AGENT_ROOT_DRIVE)
    set(ENV{ZEM_IPC_ENDPOINT} "\\\\.\\pipe\\tb_second_dev_host_${tag}")
  else()
    set(ENV{ZEM_IPC_ENDPOINT} "${AGENT_ROOT}/second-${tag}.sock")
  endif()
  expect_second_refused("on an endpoint of its own"
    "the plug-in did not start: load keepalive resource failed, error: [^\n]+ \\(see [^\n]+token_bucket.log\\)" TRUE)
  unset(ENV{ZEM_IPC_ENDPOINT})

  # The first still answers, and is the one registered.
  run_tbctl(status stdout stderr ack)
  if(NOT status STREQUAL "0" OR NOT stdout STREQUAL "reply 0: recv_succ\n")
    message(SEND_ERROR "the first dev host no longer answers: status ${status}\n${stdout}${stderr}")
  endif()
  run_tbctl(status stdout stderr alive)
  if(NOT status STREQUAL "0" OR NOT stdout MATCHES "^token_bucket: alive, [^\n]*pid ${first_pid}\\)\n$")
    message(SEND_ERROR "the first dev host's module is not alive as before: status ${status}\n${stdout}${stderr}")
  endif()
  return()
endif()

file(REMOVE_RECURSE "${AGENT_ROOT}")
file(MAKE_DIRECTORY "${AGENT_ROOT}/bin")
set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/bin")
run_client_beside_dev_host(${CMAKE_CURRENT_LIST_FILE} "${DEV_HOST}" 240 "-DDEV_HOST=${DEV_HOST}" "-DTBCTL=${TBCTL}"
  "-DAGENT_ROOT=${AGENT_ROOT}" "-DAGENT_ROOT_DRIVE=${AGENT_ROOT_DRIVE}")
