# The dev host in a folder of its own with the agent's libraries but no
# plug-in: it says it cannot load it, in one line, and ends with 4, the
# status of a plug-in that did not start, not with 1, the plug-in's own end.
# Run with cmake -P: -DBIN=folder -DDEV_HOST=file -DFOLDER=scratch
#   [-DEMULATOR=program] [-DAGENT_ROOT_DRIVE=Z:]
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../run_captured.cmake)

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

set(RUN_CAPTURED_TIMEOUT 120)
run_captured("${EMULATOR},${FOLDER}/bin/${dev_host_name}" status output errors --duration 1)
message(STATUS "status ${status}\nstdout:\n${output}\nstderr:\n${errors}")
if(NOT status STREQUAL "4")
  message(SEND_ERROR "exit status ${status}, expected 4")
endif()
if(NOT errors MATCHES "^dev_host: cannot load [^\n]+mox_token_bucket\\.1\\.(so|dll): [^\n]+\n$")
  message(SEND_ERROR "stderr is not the one line that names the plug-in")
endif()
