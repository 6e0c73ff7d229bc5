# The dev host's watchdog on a module whose beats stopped: a helper process
# registers "stopped_module" with 20 seconds and ends without a beat; the dev
# host then runs the plug-in on the same agent root with the clock scaled 10
# times, so the stopped module's 20 s run out after two real seconds, while
# the plug-in's own heartbeat (every 3 real seconds) keeps "token_bucket"
# within its 180 s (18 real seconds, a wide margin on a slow machine). The
# dev host runs ten seconds, of which a loaded machine may spend several
# before the plug-in registers.
# Run with cmake -P:
#   -DPROBE=program,... -DDEV_HOST=program,... -DAGENT_ROOT=folder
#   [-DAGENT_ROOT_DRIVE=Z:]
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${AGENT_ROOT}")
file(MAKE_DIRECTORY "${AGENT_ROOT}/bin")
# A Windows program under Wine sees this machine's folders on its drive Z:.
set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/bin")

string(REPLACE "," ";" probe "${PROBE}")
execute_process(COMMAND ${probe} register stopped_module 20 RESULT_VARIABLE status TIMEOUT 120)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the helper could not register stopped_module: status ${status}")
endif()

set(ENV{CL_EV_TIMER_SCALE} 10)
string(REPLACE "," ";" dev_host "${DEV_HOST}")
execute_process(COMMAND ${dev_host} --rate0 0 --rate1 0 --duration 10
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 240)
message(STATUS "output:\n${output}")
if(errors)
  message(STATUS "errors:\n${errors}")
endif()
if(NOT status STREQUAL "1")
  message(SEND_ERROR "exit status ${status}, expected 1 (the plug-in's shutdown)")
endif()

string(REGEX MATCHALL "watchdog: [^\n]*" warnings "${output}")
list(LENGTH warnings warning_count)
if(NOT warning_count EQUAL 1)
  message(SEND_ERROR "expected exactly one watchdog line, got ${warning_count}: ${warnings}")
endif()
if(NOT warnings MATCHES "^watchdog: stopped_module silent for ([0-9]+) s \\(budget 20 s\\)$")
  message(SEND_ERROR "the watchdog line is not about stopped_module: ${warnings}")
elseif(CMAKE_MATCH_1 LESS_EQUAL 20)
  message(SEND_ERROR "warned after ${CMAKE_MATCH_1} s, within the budget")
endif()
# Silent it stays, in every report after the warning.
if(NOT output MATCHES "watchdog: stopped_module[^\n]*\n(.*\n)?[^\n]*liveness: stopped_module silent, last beat [0-9]+ s ago \\(budget 20 s\\)")
  message(SEND_ERROR "no report of stopped_module as silent after the warning")
endif()
if(NOT output MATCHES "liveness: token_bucket alive, last beat [0-9]+ s ago \\(budget 180 s\\)")
  message(SEND_ERROR "token_bucket is never shown alive")
endif()
if(output MATCHES "liveness: token_bucket silent")
  message(SEND_ERROR "token_bucket, which beats, was judged silent")
endif()
