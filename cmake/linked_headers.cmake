# The header-only libraries of the programs here, CLI11 for the command
# lines of tbctl and the dev host, nlohmann-json for tbctl's JSON and
# SimpleIni for the agent's ini syntax (agent_files/agent_ini_text.cpp)
# (Debian's libcli11-dev, nlohmann-json3-dev and libsimpleini-dev), each
# reached through a folder of links to its headers alone: the Windows build
# must never see /usr/include itself.
# `headers` is a folder of headers or a single one.
function(tb_linked_headers target headers package)
  if(NOT EXISTS ${headers})
    message(FATAL_ERROR "${headers} not found: install ${package}")
  endif()
  get_filename_component(name ${headers} NAME)
  set(link_dir ${CMAKE_BINARY_DIR}/linked_headers/${target})
  file(MAKE_DIRECTORY ${link_dir})
  file(CREATE_LINK ${headers} ${link_dir}/${name} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${link_dir})
endfunction()

set(TB_CLI11_DIR /usr/include/CLI CACHE PATH "CLI11's headers (Debian package libcli11-dev)")
set(TB_NLOHMANN_JSON_DIR /usr/include/nlohmann CACHE PATH "nlohmann-json's headers (Debian package nlohmann-json3-dev)")
tb_linked_headers(cli11_headers ${TB_CLI11_DIR} libcli11-dev)
set(TB_SIMPLEINI_HEADER /usr/include/SimpleIni.h CACHE FILEPATH "SimpleIni's header (Debian package libsimpleini-dev)")
tb_linked_headers(nlohmann_json_headers ${TB_NLOHMANN_JSON_DIR} nlohmann-json3-dev)
tb_linked_headers(simpleini_headers ${TB_SIMPLEINI_HEADER} libsimpleini-dev)
