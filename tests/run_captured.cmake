# For the test scripts run with cmake -P: runs a program, given as a
# comma-separated list (an emulator first, under Wine), with further
# arguments, and sets out_status, out_stdout and out_stderr in the caller,
# the lines ending in "\n" whatever the program's system. A caller may bound
# the run more tightly with RUN_CAPTURED_TIMEOUT (seconds).
function(run_captured command_list out_status out_stdout out_stderr)
  string(REPLACE "," ";" command "${command_list}")
  if(NOT DEFINED RUN_CAPTURED_TIMEOUT)
    set(RUN_CAPTURED_TIMEOUT 200)
  endif()
  execute_process(COMMAND ${command} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE stdout
                  ERROR_VARIABLE stderr TIMEOUT ${RUN_CAPTURED_TIMEOUT})
  # Windows programs end their lines with "\r\n".
  string(REPLACE "\r\n" "\n" stdout "${stdout}")
  string(REPLACE "\r\n" "\n" stderr "${stderr}")
  set(${out_status} "${status}" PARENT_SCOPE)
  set(${out_stdout} "${stdout}" PARENT_SCOPE)
  set(${out_stderr} "${stderr}" PARENT_SCOPE)
endfunction()
