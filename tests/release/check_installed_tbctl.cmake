# Installs the build into a fresh folder and runs the installed tbctl as its
# user would, with no agent at the root it is given. Run with cmake -P:
#   -DBUILD_DIR=... -DINSTALL_DIR=... -DMAN_PAGE=the build's tbctl.1
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${INSTALL_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${INSTALL_DIR} OUTPUT_QUIET
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(tbctl ${INSTALL_DIR}/bin/tbctl)

execute_process(COMMAND ${tbctl} --root ${INSTALL_DIR}/no-agent/bin ack
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 3 OR NOT err MATCHES "is the agent running\\? \\(see --root, or ZEM_AGENT_ROOT, for the agent's bin folder\\)\n$"
   OR err MATCHES "scripts/|dev host")
  message(SEND_ERROR "the installed tbctl, no agent answering: status ${status}, stderr: ${err}")
endif()

foreach(shell_file IN ITEMS "bash:share/bash-completion/completions/tbctl" "zsh:share/zsh/site-functions/_tbctl")
  string(REPLACE ":" ";" shell_file "${shell_file}")
  list(GET shell_file 0 shell)
  list(GET shell_file 1 file)
  execute_process(COMMAND ${tbctl} completion ${shell} OUTPUT_VARIABLE printed RESULT_VARIABLE status)
  file(READ ${INSTALL_DIR}/${file} installed)
  if(NOT status EQUAL 0 OR NOT printed STREQUAL installed)
    message(SEND_ERROR "${file} is not what the installed tbctl prints for ${shell} (status ${status})")
  endif()
endforeach()
file(SHA256 ${MAN_PAGE} built)
file(SHA256 ${INSTALL_DIR}/share/man/man1/tbctl.1 installed)
if(NOT built STREQUAL installed)
  message(SEND_ERROR "the installed tbctl.1 is not the one the build made")
endif()
