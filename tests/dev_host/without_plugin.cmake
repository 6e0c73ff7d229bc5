# The dev host in a folder of its own with the agent's libraries but no
# plug-in: it says it cannot load it, in one line, and ends with 4, the
# status of a plug-in that did not start, not with 1, the plug-in's own end.
# Run with cmake -P: -DBIN=folder -DDEV_HOST=file -DFOLDER=scratch
#   [-DEMULATOR=program] [-DAGENT_ROOT_DRIVE=Z:]
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}/bin")
get_filename_component(dev_host_name "${DEV_HOST}" NAME)
file(COPY "${DEV_HOST}" DESTINATION "${FOLDER}/bin")
file(GLOB libraries "${BIN}/*.so" "${BIN}/*.dll")
foreach(library IN LISTS libraries)
  if(NOT library MATCHES "mox_token_bucket")
    file(COPY "${library}" DESTINATION "${FOLDER}/bin")
  endif()
endforeach()
set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${FOLDER}/bin")

execute_process(COMMAND ${EMULATOR} "${FOLDER}/bin/${dev_host_name}" --duration 1
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
string(REPLACE "\r\n" "\n" errors "${errors}")
message(STATUS "status ${status}\nstdout:\n${output}\nstderr:\n${errors}")
if(NOT status STREQUAL "4")
  message(SEND_ERROR "exit status ${status}, expected 4")
endif()
if(NOT errors MATCHES "^dev_host: cannot load [^\n]+mox_token_bucket\\.1\\.(so|dll): [^\n]+\n$")
  message(SEND_ERROR "stderr is not the one line that names the plug-in")
endif()
