# Runs tbctl once and checks its exit status and both of its outputs. Run
# with cmake -P:
#   -DTBCTL=program[,arg...] -DARGS=arg,arg,... -DSTATUS=n
#   -DSTDOUT=regex -DSTDERR=regex   (each must match the whole stream's text)
#   -DAGENT_ROOT=folder -DAGENT_ROOT_DRIVE=Z: (or empty): "@" in that fresh,
#   empty folder's bin/, where no agent runs
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../run_captured.cmake)

if(AGENT_ROOT)
  file(REMOVE_RECURSE "${AGENT_ROOT}")
  file(MAKE_DIRECTORY "${AGENT_ROOT}/bin")
  set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${AGENT_ROOT}/bin")
endif()
string(REPLACE "," ";" arguments "${ARGS}")
set(RUN_CAPTURED_TIMEOUT 120)
run_captured("${TBCTL}" status stdout stderr ${arguments})
message(STATUS "status ${status}\nstdout:\n${stdout}\nstderr:\n${stderr}")
if(NOT status STREQUAL STATUS)
  message(SEND_ERROR "exit status ${status}, expected ${STATUS}")
endif()
if(NOT stdout MATCHES "${STDOUT}")
  message(SEND_ERROR "stdout does not match: ${STDOUT}")
endif()
if(NOT stderr MATCHES "${STDERR}")
  message(SEND_ERROR "stderr does not match: ${STDERR}")
endif()
