# The dev host under a limit on the size of the files it may write (ulimit
# -f): when the module's log reaches it, the write fails instead of the
# signal ending the process, and the log goes on in a fresh file. Run with
# cmake -P:
#   -DDEV_HOST=program[,arg...] -DTBCTL=program[,arg...] -DAGENT_ROOT=folder
# In the role "client" it fills the log past the limit with requests, then
# checks the dev host still answers and its count is still found.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../beside_dev_host.cmake)

set(REQUESTS 40)

if(ROLE STREQUAL "client")
  set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT}/bin")
  wait_for("the dev host's first beat" "^token_bucket: alive" alive)
  # Each request is a record of the module's log: together far past 1 KiB.
  foreach(request RANGE 1 ${REQUESTS})
    run_tbctl(status stdout stderr ack)
    if(NOT status STREQUAL "0")
      message(FATAL_ERROR "request ${request}: status ${status}\n${stdout}${stderr}")
    endif()
  endforeach()
  run_tbctl(status stdout stderr count 0)
  if(NOT status STREQUAL "0" OR NOT stdout MATCHES "\nbucket 0: [0-9]+ tokens?\n$")
    message(SEND_ERROR "the count is not found after the log met the limit: status ${status}\n${stdout}${stderr}")
  endif()
  if(NOT EXISTS "${AGENT_ROOT}/var/log/agent/token_bucket.log.1")
    message(SEND_ERROR "the log did not go on in a fresh file at the limit")
  endif()
  return()
endif()

file(REMOVE_RECURSE "${AGENT_ROOT}")
file(MAKE_DIRECTORY "${AGENT_ROOT}/bin")
set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT}/bin")
run_client_beside_dev_host(${CMAKE_CURRENT_LIST_FILE} "sh,-c,ulimit -f 2 && exec \"$0\" \"$@\",${DEV_HOST}" 240
  "-DTBCTL=${TBCTL}" "-DAGENT_ROOT=${AGENT_ROOT}")
