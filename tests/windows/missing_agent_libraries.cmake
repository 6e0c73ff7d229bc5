# A program that imports the agent's libraries, run without them beside it,
# ends as DEVKIT.md says: with the low byte of the status it names
# (STATUS_DLL_NOT_FOUND), before it prints a word. Run with cmake -P:
#   -DEMULATOR=wine-run -DPROGRAM=dev_host.exe -DSCRATCH=... -DPAGE=DEVKIT.md
cmake_minimum_required(VERSION 3.25)

file(READ ${PAGE} page)
string(REGEX REPLACE "[ \n]+" " " page "${page}")
if(NOT page MATCHES "STATUS_DLL_NOT_FOUND, (0x[0-9A-F]+), of which a shell under Wine sees the lowest byte, status ([0-9]+)")
  message(FATAL_ERROR "${PAGE} says nothing of the status of a program without the agent's libraries")
endif()
set(windows_status ${CMAKE_MATCH_1})
set(said ${CMAKE_MATCH_2})
math(EXPR lowest_byte "${windows_status} & 0xFF")
if(NOT lowest_byte EQUAL said)
  message(SEND_ERROR "the lowest byte of ${windows_status} is ${lowest_byte}, not the page's ${said}")
endif()

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(COPY ${PROGRAM} DESTINATION ${SCRATCH})
get_filename_component(name ${PROGRAM} NAME)
execute_process(COMMAND ${EMULATOR} ${SCRATCH}/${name} RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
if(NOT status STREQUAL said)
  message(SEND_ERROR "${name} alone ended with ${status}, not with the page's ${said}")
endif()
if(NOT output STREQUAL "")
  message(SEND_ERROR "${name} alone printed:\n${output}")
endif()
message(STATUS "${name} without the agent's libraries: status ${status}")
