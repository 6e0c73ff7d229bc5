# Installs the build into a fresh folder and checks that it holds exactly
# what an agent engineer takes away. Run with cmake -P:
#   -DBUILD_DIR=... -DINSTALL_DIR=... -DEXPECTED=relative/path,... -DPLUGIN=built.dll
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${INSTALL_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${INSTALL_DIR}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()

file(GLOB_RECURSE installed RELATIVE ${INSTALL_DIR} ${INSTALL_DIR}/*)
string(REPLACE "," ";" expected "${EXPECTED}")
foreach(file IN LISTS installed)
  if(NOT file IN_LIST expected)
    message(SEND_ERROR "installed but not part of the hand-over: ${file}")
  endif()
endforeach()
foreach(file IN LISTS expected)
  if(NOT file IN_LIST installed)
    message(SEND_ERROR "not installed: ${file}")
  endif()
endforeach()

get_filename_component(plugin_name ${PLUGIN} NAME)
file(SHA256 ${PLUGIN} built)
file(SHA256 ${INSTALL_DIR}/bin/${plugin_name} handed_over)
if(NOT built STREQUAL handed_over)
  message(SEND_ERROR "the installed ${plugin_name} is not the one this build made")
endif()
message(STATUS "installed: ${installed}")
