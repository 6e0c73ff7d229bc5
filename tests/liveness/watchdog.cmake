# The dev host's watchdog on a module whose process ended: a helper process
# adds a record of "stopped_module" with 20 seconds that names a process
# which has ended, and runs the dev host with the plug-in on the same agent
# root with the clock scaled 10 times; the helper holds the ended process's
# id meanwhile, so no other process takes it. The stopped module is gone
# from its first report on, long before its 20 s (two real seconds) run
# out, while the plug-in's own heartbeat (every 3 real seconds) keeps
# "token_bucket" within its 180 s (18 real seconds, a wide margin on a slow
# machine). The dev host runs ten seconds, of which a loaded machine may
# spend several before the plug-in registers.
# Run with cmake -P:
#   -DPROBE=program,... -DDEV_HOST=program -DAGENT_ROOT=folder
#   [-DAGENT_ROOT_DRIVE=Z:]
# DEV_HOST is started by the helper, so it is a path the helper's system
# reads, without an emulator.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${AGENT_ROOT}")
file(MAKE_DIRECTORY "${AGENT_ROOT}/bin")
# A Windows program under Wine sees this machine's folders on its drive Z:.
set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/bin")

set(ENV{CL_EV_TIMER_SCALE} 10)
string(REPLACE "," ";" probe "${PROBE}")
execute_process(COMMAND ${probe} ended-module stopped_module 20
                        ${DEV_HOST} --rate0 0 --rate1 0 --duration 10
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 240)
# Windows programs end their lines with "\r\n".
string(REPLACE "\r\n" "\n" output "${output}")
message(STATUS "output:\n${output}")
if(errors)
  message(STATUS "errors:\n${errors}")
endif()
if(status STREQUAL "70")
  message(FATAL_ERROR "the helper could not add the record of stopped_module:\n${errors}")
endif()
if(NOT status STREQUAL "1")
  message(SEND_ERROR "exit status ${status}, expected 1 (the plug-in's shutdown)")
endif()

string(REGEX MATCHALL "watchdog: [^\n]*" warnings "${output}")
list(LENGTH warnings warning_count)
if(NOT warning_count EQUAL 1)
  message(SEND_ERROR "expected exactly one watchdog line, got ${warning_count}: ${warnings}")
endif()
if(NOT warnings MATCHES "^watchdog: stopped_module gone: its process ([0-9]+) has ended$")
  message(SEND_ERROR "the watchdog line is not about stopped_module's end: ${warnings}")
endif()
set(stopped_pid "${CMAKE_MATCH_1}")
# The first report that shows it calls it gone, within its budget as it is.
string(REGEX MATCH "liveness: stopped_module [^\n]*" first_report "${output}")
if(NOT first_report MATCHES "^liveness: stopped_module gone, last beat [0-9]+ s ago \\(budget 20 s, pid ${stopped_pid} ended\\)$")
  message(SEND_ERROR "stopped_module is first shown as: ${first_report}")
endif()
if(output MATCHES "liveness: stopped_module (alive|silent)")
  message(SEND_ERROR "stopped_module, whose process ended, was judged by its beat alone")
endif()
if(NOT output MATCHES "liveness: token_bucket alive, last beat [0-9]+ s ago \\(budget 180 s\\)")
  message(SEND_ERROR "token_bucket is never shown alive")
endif()
if(output MATCHES "liveness: token_bucket silent")
  message(SEND_ERROR "token_bucket, which beats, was judged silent")
endif()
