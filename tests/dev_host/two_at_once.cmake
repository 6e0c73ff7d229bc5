# Two dev hosts started at the same moment on one root: the one whose plug-in
# gets the endpoint runs on to its normal end (1), the other says why it
# cannot start and ends with 4; neither takes the other's failure in the log
# they share for its own. Run with cmake -P:
#   -DDEV_HOST=program[,arg...] -DAGENT_ROOT=folder -DAGENT_ROOT_DRIVE=Z: (or empty)
#   -DROUNDS=n -DDURATION=seconds
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" dev_host "${DEV_HOST}")
set(ENV{OUT} "${AGENT_ROOT}.output")
foreach(round RANGE 1 ${ROUNDS})
  file(REMOVE_RECURSE "${AGENT_ROOT}")
  file(MAKE_DIRECTORY "${AGENT_ROOT}/bin")
  set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/bin")
  # Both at once, each with its own output; the shell tells both statuses.
  execute_process(
    COMMAND sh -c [=["$@" >"$OUT.1" 2>&1 & first=$!; "$@" >"$OUT.2" 2>&1; second=$?; wait $first; echo "$? $second"]=]
      sh ${dev_host} --rate0 0 --rate1 0 --duration ${DURATION}
    RESULT_VARIABLE shell OUTPUT_VARIABLE statuses ENCODING UTF-8 TIMEOUT 200)
  file(READ "$ENV{OUT}.1" first_output)
  file(READ "$ENV{OUT}.2" second_output)
  set(errors "${first_output}${second_output}")
  string(REPLACE "\r\n" "\n" errors "${errors}")
  set(output "")
  string(STRIP "${statuses}" statuses)
  string(REPLACE " " ";" statuses "${statuses}")
  list(SORT statuses)
  message(STATUS "round ${round}: statuses ${statuses}\n${errors}")
  if(NOT statuses STREQUAL "1;4")
    message(SEND_ERROR "round ${round}: the two dev hosts ended with ${statuses}, not one with 1 and one with 4\n${errors}")
  endif()
  # The one that could not start says so in one line of its own.
  string(REGEX MATCHALL "dev_host: [^\n]*\n" own_lines "${errors}")
  list(LENGTH own_lines own_count)
  if(NOT own_count EQUAL 1)
    message(SEND_ERROR "round ${round}: ${own_count} lines of the dev hosts' own, not one: ${own_lines}")
  endif()
endforeach()
