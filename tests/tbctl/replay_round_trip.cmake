# The round trip: the dev host records its modules' bursty takes, tbctl
# replay replays the trace with the dev host's settings and the tick at
# phase 0, and the two must give the very same granted and refused counts
# per bucket: the replay runs the plug-in's own table, and the trace places
# each take on the side of each tick where the plug-in met it. The test
# clock makes the ticks come four times a second, for more ticks in a short
# run. Run with cmake -P:
#   -DDEV_HOST=program,... -DTBCTL=program,... (an emulator first under Wine)
#   -DAGENT_ROOT=folder [-DAGENT_ROOT_DRIVE=Z:] -DSETTINGS=file.ini
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../run_captured.cmake)

file(REMOVE_RECURSE "${AGENT_ROOT}")
file(MAKE_DIRECTORY "${AGENT_ROOT}/bin" "${AGENT_ROOT}/config")
file(COPY_FILE "${SETTINGS}" "${AGENT_ROOT}/config/cap_log_conf.ini")
set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/bin")
set(ENV{CL_EV_TIMER_SCALE} 4)
set(trace "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/trace.csv")

run_captured("${DEV_HOST}" status output errors --duration 3 --modules 2 --rate0 200 --burst0 60 --rate1 6000
  --burst1 1500 --record "${trace}")
message(STATUS "dev host:\n${output}${errors}")
if(NOT status STREQUAL "1")
  message(FATAL_ERROR "the dev host ended with ${status}, not 1, its normal end")
endif()
if(NOT output MATCHES "recorded ([0-9]+) takes in [^\n]+, over ([0-9]+) refill ticks: bucket 0 granted ([0-9]+), refused ([0-9]+); bucket 1 granted ([0-9]+), refused ([0-9]+)\n")
  message(FATAL_ERROR "no line of what the plug-in answered the recorded takes")
endif()
set(ticks ${CMAKE_MATCH_2})
set(dev_host_granted ${CMAKE_MATCH_3} ${CMAKE_MATCH_5})
set(dev_host_refused ${CMAKE_MATCH_4} ${CMAKE_MATCH_6})
if(ticks LESS 4)
  message(FATAL_ERROR "only ${ticks} ticks came: the run shows too little")
endif()

unset(ENV{CL_EV_TIMER_SCALE})
run_captured("${TBCTL}" status output errors replay "${trace}" --settings
  "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/config/cap_log_conf.ini" --phase 0 --json)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "tbctl replay ended with ${status}:\n${output}${errors}")
endif()
string(REPLACE "\n" ";" lines "${output}")
set(seen 0)
foreach(line IN LISTS lines)
  string(JSON record ERROR_VARIABLE not_json GET "${line}" record)
  if(not_json OR NOT record STREQUAL "bucket")
    continue()
  endif()
  string(JSON bucket GET "${line}" bucket)
  string(JSON granted GET "${line}" granted)
  string(JSON refused GET "${line}" refused)
  list(GET dev_host_granted ${bucket} expected_granted)
  list(GET dev_host_refused ${bucket} expected_refused)
  message(STATUS "bucket ${bucket}: the dev host's plug-in granted ${expected_granted}, refused ${expected_refused}; "
                 "the replay granted ${granted}, refused ${refused}")
  if(NOT granted EQUAL expected_granted OR NOT refused EQUAL expected_refused)
    message(SEND_ERROR "bucket ${bucket}: the replay differs from the dev host")
  endif()
  # Bursts beyond each bucket's refill: both counts tell.
  if(granted EQUAL 0 OR refused EQUAL 0)
    message(SEND_ERROR "bucket ${bucket}: the run granted ${granted} and refused ${refused}: it shows nothing")
  endif()
  math(EXPR seen "${seen} + 1")
endforeach()
if(NOT seen EQUAL 2)
  message(FATAL_ERROR "tbctl replay gave ${seen} bucket records, not 2:\n${output}")
endif()
