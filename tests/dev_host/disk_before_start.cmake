# A disk that is read-only, or full, before the dev host starts: it says the
# cause at once, in one line, and ends with 4 without loading the plug-in.
# The disk is a small tmpfs mounted on the root's var/, which needs root.
# Run with cmake -P:
#   -DDEV_HOST=program[,arg...] -DAGENT_ROOT=folder
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../run_captured.cmake)

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
  message(STATUS "SKIPPED: mounting a small tmpfs needs root")
  return()
endif()

function(expect_cause kind options cause)
  set(var "${AGENT_ROOT}/var")
  execute_process(COMMAND umount -l "${var}" ERROR_QUIET)
  file(REMOVE_RECURSE "${AGENT_ROOT}")
  file(MAKE_DIRECTORY "${AGENT_ROOT}/bin" "${var}")
  set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT}/bin")
  execute_process(COMMAND mount -t tmpfs -o ${options} tmpfs "${var}" RESULT_VARIABLE mounted ERROR_VARIABLE why)
  if(NOT mounted STREQUAL "0")
    message(STATUS "SKIPPED: cannot mount a tmpfs here: ${why}")
    return()
  endif()
  if(kind STREQUAL "full")
    # The agent's folders fit, their files no longer do.
    file(MAKE_DIRECTORY "${var}/run" "${var}/log/agent")
    execute_process(COMMAND dd if=/dev/zero "of=${var}/filler" bs=4096 OUTPUT_QUIET ERROR_QUIET)
  endif()
  set(RUN_CAPTURED_TIMEOUT 120)
  run_captured("${DEV_HOST}" status stdout stderr --rate0 0 --rate1 0 --duration 30)
  execute_process(COMMAND umount -l "${var}")
  message(STATUS "${kind}: status ${status}\n${stdout}${stderr}")
  if(NOT status STREQUAL "4")
    message(SEND_ERROR "${kind}: exit status ${status}, expected 4")
  endif()
  if(NOT stderr MATCHES "^dev_host: the agent's files cannot be kept \\([^\n]*${cause}\\): the plug-in was not loaded\n$")
    message(SEND_ERROR "${kind}: not one line with the cause (${cause}): ${stderr}")
  endif()
  if(stdout MATCHES "mox_token_bucket_init")
    message(SEND_ERROR "${kind}: the plug-in was loaded and started")
  endif()
endfunction()

expect_cause(read_only "ro,size=64k" "Read-only file system")
expect_cause(full "size=64k,mode=0755" "No space left on device")
