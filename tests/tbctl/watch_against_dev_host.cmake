# tbctl watch against a running dev host, end to end. Run with cmake -P:
#   -DRUN_PAIR=program[,arg...] -DDEV_HOST_PROGRAM=path -DTBCTL=program[,arg...]
#   -DTBCTL_PROGRAM=path -DDURATION=seconds -DAGENT_ROOT=folder
#   -DAGENT_ROOT_DRIVE=Z: (or empty) -DSETTINGS=file
#   [-DTERMINAL=program]: watch_on_a_terminal, to watch on a terminal too
# As against_dev_host.cmake: this script, in the role "client", runs beside
# a dev host with its own agent root and settings, no module taking, and
# talks to it through tbctl alone. Each line tbctl watch prints on a pipe
# must be a sample of this agent, its figures within their bounds; on a
# terminal it must redraw frame after frame and end on Ctrl-C with status 0.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../beside_dev_host.cmake)

# The settings file gives bucket 0 7 tokens a tick up to 1000, bucket 1 3 a
# tick up to 5.
set(capacity_0 1000)
set(refill_0 7)
set(capacity_1 5)
set(refill_1 3)
string(ASCII 27 esc)

function(fail what)
  # The client's standard output is the dev host's input: say it on stderr.
  message(SEND_ERROR "${what}")
endfunction()

# One JSON line of tbctl watch, of an agent that answers: every documented
# field there, of this agent's buckets, each figure within its bounds.
function(check_answering_line line)
  string(JSON version ERROR_VARIABLE error GET "${line}" version)
  if(error)
    fail("not a JSON object (${error}): ${line}")
    return()
  endif()
  string(JSON time GET "${line}" time)
  string(JSON agent GET "${line}" agent)
  if(NOT version EQUAL 1 OR NOT time MATCHES "^[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9][0-9][0-9]Z$"
     OR NOT agent STREQUAL "answering")
    fail("version ${version}, time ${time}, agent ${agent}: ${line}")
  endif()
  string(JSON count LENGTH "${line}" buckets)
  if(NOT count EQUAL 2)
    fail("${count} buckets, not 2: ${line}")
    return()
  endif()
  foreach(index 0 1)
    foreach(key bucket tokens take samples_1s tokens_min_1s tokens_max_1s zero_share_1s short_share_1s samples_60s
                zero_share_60s short_share_60s capacity refill)
      string(JSON type ERROR_VARIABLE error TYPE "${line}" buckets ${index} ${key})
      if(NOT type STREQUAL "NUMBER")
        fail("bucket ${index}'s ${key} is ${type}${error}, not a number: ${line}")
        return()
      endif()
      string(JSON ${key} GET "${line}" buckets ${index} ${key})
    endforeach()
    string(JSON active GET "${line}" buckets ${index} active)
    if(NOT bucket EQUAL index OR NOT active STREQUAL "ON" OR NOT capacity EQUAL capacity_${index}
       OR NOT refill EQUAL refill_${index})
      fail("bucket ${index} is not this agent's: ${line}")
    endif()
    if(tokens_min_1s LESS 0 OR tokens GREATER capacity OR tokens LESS tokens_min_1s OR tokens GREATER tokens_max_1s
       OR tokens_max_1s GREATER capacity)
      fail("bucket ${index}: not 0 <= ${tokens_min_1s} <= ${tokens} <= ${tokens_max_1s} <= ${capacity}: ${line}")
    endif()
    if(NOT take EQUAL 1 OR samples_1s LESS 1 OR samples_60s LESS samples_1s)
      fail("bucket ${index}: take ${take}, samples ${samples_1s} and ${samples_60s}: ${line}")
    endif()
    # A take of 1 is short at zero alone.
    if(NOT short_share_1s EQUAL zero_share_1s OR NOT short_share_60s EQUAL zero_share_60s)
      fail("bucket ${index}: short of a take of 1 is not at zero: ${line}")
    endif()
    foreach(share zero_share_1s zero_share_60s)
      if(${share} LESS 0 OR ${share} GREATER 1)
        fail("bucket ${index}: ${share} ${${share}} is not a share: ${line}")
      endif()
    endforeach()
  endforeach()
  string(JSON name GET "${line}" module name)
  string(JSON alive GET "${line}" module alive)
  string(JSON state GET "${line}" module state)
  if(NOT name STREQUAL "token_bucket" OR NOT alive STREQUAL "ON" OR NOT state STREQUAL "alive")
    fail("the module is not alive: ${line}")
  endif()
endfunction()

# A line of tbctl watch after the dev host has ended: the agent gone, named
# by its endpoint, and the module's process ended.
function(check_gone_line line)
  string(JSON agent GET "${line}" agent)
  string(JSON problem GET "${line}" problem)
  string(JSON state GET "${line}" module state)
  if(NOT agent STREQUAL "gone" OR NOT problem MATCHES " at [^ ]*ipc" OR NOT state STREQUAL "gone")
    message(SEND_ERROR "tbctl watch after the dev host ended does not show it gone: ${line}")
  endif()
endfunction()

# Calls `checker` on each line of `text` that is one of tbctl's JSON
# objects, and sets json_lines in the caller to how many there were. Line
# by line, not as a list: a problem's text may hold a ";".
function(check_json_lines text checker)
  set(count 0)
  while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
      set(line "${text}")
      set(text "")
    else()
      string(SUBSTRING "${text}" 0 ${end} line)
      math(EXPR next "${end} + 1")
      string(SUBSTRING "${text}" ${next} -1 text)
    endif()
    if(line MATCHES "^\\{\"version\":")
      math(EXPR count "${count} + 1")
      cmake_language(CALL ${checker} "${line}")
    endif()
  endwhile()
  set(json_lines ${count} PARENT_SCOPE)
endfunction()

if(ROLE STREQUAL "client")
  set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/bin")
  # The buckets are active from the fifth start-up stage; the first beat
  # follows in the next.
  wait_for("both buckets active and the module alive"
           "\"agent\":\"answering\".*\"active\":true.*\"active\":true.*\"state\":\"alive\"" watch --samples 1)

  set(samples 12)
  run_tbctl(status stdout stderr watch --samples ${samples} --interval 100)
  message(NOTICE "tbctl watch on a pipe: status ${status}\n${stdout}${stderr}")
  if(NOT status STREQUAL "0" OR NOT stderr STREQUAL "")
    fail("tbctl watch --samples ${samples}: status ${status}, stderr: ${stderr}")
  endif()
  if(stdout MATCHES "${esc}")
    fail("tbctl watch on a pipe wrote escape codes")
  endif()
  check_json_lines("${stdout}" check_answering_line)
  string(REGEX MATCHALL "\n" line_ends "${stdout}")
  list(LENGTH line_ends count)
  if(NOT json_lines EQUAL samples OR NOT count EQUAL samples)
    fail("tbctl watch --samples ${samples} printed ${count} lines, ${json_lines} of them JSON objects")
  endif()

  # A reader that goes away ends the watch quietly.
  string(REPLACE "," ";" tbctl "${TBCTL}")
  execute_process(COMMAND ${tbctl} watch --interval 50 COMMAND head -n 2
                  RESULTS_VARIABLE statuses OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr TIMEOUT 120)
  message(NOTICE "tbctl watch | head -n 2: status ${statuses}\n${stdout}${stderr}")
  if(NOT statuses STREQUAL "0;0" OR NOT stderr STREQUAL "")
    fail("tbctl watch | head -n 2: status ${statuses}, expected 0 for both, and stderr: ${stderr}")
  endif()

  if(TERMINAL)
    set(frames 6)
    execute_process(COMMAND ${TERMINAL} ${frames} ${tbctl} --timeout 60000 watch --interval 100
                    RESULT_VARIABLE status OUTPUT_VARIABLE screen ERROR_VARIABLE stderr TIMEOUT 200)
    string(REPLACE "\r" "" screen "${screen}")
    string(REPLACE "${esc}[K" "" plain "${screen}")
    string(REPLACE "${esc}" "<ESC>" shown "${plain}")
    message(NOTICE "tbctl watch on a terminal, Ctrl-C after ${frames} frames: status ${status}\n${shown}${stderr}")
    if(NOT status STREQUAL "0")
      fail("tbctl watch on a terminal ended on Ctrl-C with ${status}, not 0")
    endif()
    string(FIND "${screen}" "${esc}[?25l${esc}[2J${esc}[H" first_frame)
    string(FIND "${screen}" "${esc}[?25h" cursor_shown REVERSE)
    string(FIND "${screen}" "${esc}[J" last_frame_end REVERSE)
    if(NOT first_frame EQUAL 0 OR cursor_shown LESS last_frame_end)
      fail("tbctl watch on a terminal: its first frame does not clear the screen (at ${first_frame}), or the cursor "
           "is not shown again after the last frame")
    endif()
    # Each frame drawn over the last from the top left, each with "erase
    # below" before its last line; the last may be cut short by
    # Ctrl-C. (A list's element must not hold a "[" or a ";" of its own.)
    string(REPLACE ";" "<semicolon>" frames_text "${plain}")
    string(REPLACE "${esc}[J" "<frame end>" frames_text "${frames_text}")
    string(REPLACE "${esc}[?25l${esc}[2J" "" frames_text "${frames_text}")
    string(REPLACE "${esc}[H" ";" frame_list "${frames_text}")
    list(POP_FRONT frame_list)
    set(checked 0)
    foreach(frame IN LISTS frame_list)
      if(NOT frame MATCHES "<frame end>")
        continue()
      endif()
      math(EXPR checked "${checked} + 1")
      if(NOT frame MATCHES "\nagent at [^\n]+: answering\n" OR NOT frame MATCHES "\ntoken_bucket: alive, last beat ")
        fail("a frame without an answering agent and an alive module:\n${frame}")
      endif()
      foreach(index 0 1)
        # tokens, min and max 1s, take, short 1s and 60s, capacity, refill, the mark
        if(NOT frame MATCHES "\n${index} +([0-9]+) +([0-9]+) +([0-9]+) +([0-9]+) +([0-9]+)% +([0-9]+)% +([0-9]+) +([0-9]+)( +short)?\n")
          fail("no line of bucket ${index} in the frame:\n${frame}")
          continue()
        endif()
        set(tokens ${CMAKE_MATCH_1})
        set(low ${CMAKE_MATCH_2})
        set(high ${CMAKE_MATCH_3})
        if(NOT CMAKE_MATCH_7 EQUAL capacity_${index} OR NOT CMAKE_MATCH_8 EQUAL refill_${index}
           OR tokens LESS low OR tokens GREATER high OR high GREATER CMAKE_MATCH_7 OR NOT CMAKE_MATCH_4 EQUAL 1
           OR CMAKE_MATCH_5 GREATER 100 OR CMAKE_MATCH_6 GREATER 100)
          fail("bucket ${index}'s figures are out of bounds or not this agent's: ${CMAKE_MATCH_0}")
        endif()
      endforeach()
    endforeach()
    if(checked LESS frames)
      fail("tbctl watch on a terminal drew ${checked} whole frames, not at least ${frames}")
    endif()
  endif()
  return()
endif()

fresh_agent_root("${AGENT_ROOT}" "${AGENT_ROOT_DRIVE}" "${SETTINGS}")

# The dev host is started by a runner that, once it has ended, runs the
# watch while the dev host's ended process still holds its id: the module's
# record is then of this dev host's process, whatever else the machine starts.
set(DEV_HOST_AFTER --then ${TBCTL_PROGRAM} --timeout 60000 watch --samples 2 --interval 50)
run_client_beside_dev_host(${CMAKE_CURRENT_LIST_FILE} "${RUN_PAIR},${DEV_HOST_PROGRAM}" ${DURATION} "-DTBCTL=${TBCTL}"
  "-DAGENT_ROOT=${AGENT_ROOT}" "-DAGENT_ROOT_DRIVE=${AGENT_ROOT_DRIVE}" "-DTERMINAL=${TERMINAL}")

# The dev host has ended: the watch shows the agent gone, naming its
# endpoint, and the module's process as ended, and keeps watching.
if(NOT dev_host_output MATCHES "\nrun_pair: the second ended with status ([0-9-]+)\n$")
  message(SEND_ERROR "tbctl watch did not run after the dev host")
elseif(NOT CMAKE_MATCH_1 STREQUAL "0")
  message(SEND_ERROR "tbctl watch after the dev host ended: exit status ${CMAKE_MATCH_1}, expected 0")
endif()
check_json_lines("${dev_host_output}" check_gone_line)
if(NOT json_lines EQUAL 2)
  message(SEND_ERROR "tbctl watch --samples 2 after the dev host ended printed ${json_lines} JSON lines")
endif()
