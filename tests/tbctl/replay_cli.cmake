# One run of tbctl replay on a trace of replay_traces/, from that folder, so
# that the trace's name reads the same in every build: its exit status, its
# standard output against a file of what it must print byte for byte (or a
# pattern), its standard error against a pattern, and the plot it wrote
# against a file of what it must hold. Run with cmake -P:
#   -DTBCTL=program,... (an emulator first under Wine) -DFOLDER=traces
#   -DARGS=a,b,... -DSTATUS=n [-DEXPECTED=file | -DSTDOUT=pattern]
#   -DSTDERR=pattern [-DINPUT=file for standard input]
#   [-DPLOT=file written -DPLOT_EXPECTED=file]
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" command "${TBCTL}")
string(REPLACE "," ";" arguments "${ARGS}")
if(PLOT)
  file(REMOVE "${PLOT}")
endif()
set(input_option "")
if(INPUT)
  set(input_option INPUT_FILE "${INPUT}")
endif()
execute_process(COMMAND ${command} replay ${arguments} WORKING_DIRECTORY "${FOLDER}" ${input_option}
  RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr TIMEOUT 200)
string(REPLACE "\r\n" "\n" stdout "${stdout}")
string(REPLACE "\r\n" "\n" stderr "${stderr}")
message(STATUS "stdout:\n${stdout}")
message(STATUS "stderr:\n${stderr}")
if(NOT status STREQUAL "${STATUS}")
  message(SEND_ERROR "exit status ${status}, expected ${STATUS}")
endif()
if(EXPECTED)
  file(READ "${EXPECTED}" expected)
  if(NOT stdout STREQUAL expected)
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/replay_cli_stdout.txt" "${stdout}")
    message(SEND_ERROR "standard output differs from ${EXPECTED}")
  endif()
elseif(NOT stdout MATCHES "${STDOUT}")
  message(SEND_ERROR "standard output does not match: ${STDOUT}")
endif()
if(NOT stderr MATCHES "${STDERR}")
  message(SEND_ERROR "standard error does not match: ${STDERR}")
endif()
if(PLOT_EXPECTED)
  file(READ "${PLOT_EXPECTED}" expected_plot)
  file(READ "${PLOT}" plot)
  string(REPLACE "\r\n" "\n" plot "${plot}")
  if(NOT plot STREQUAL expected_plot)
    message(SEND_ERROR "the plot ${PLOT} differs from ${PLOT_EXPECTED}")
  endif()
endif()
