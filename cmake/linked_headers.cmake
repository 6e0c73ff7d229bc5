# The header-only libraries of the programs here, CLI11 for the command
# lines of tbctl and the dev host and nlohmann-json for tbctl's JSON
# (Debian's libcli11-dev and nlohmann-json3-dev), each reached through a
# folder of links to its headers alone: the Windows build must never see
# /usr/include itself.
function(tb_linked_headers target header_dir package)
  if(NOT EXISTS ${header_dir})
    message(FATAL_ERROR "${header_dir} not found: install ${package}")
  endif()
  get_filename_component(name ${header_dir} NAME)
  set(link_dir ${CMAKE_BINARY_DIR}/linked_headers/${target})
  file(MAKE_DIRECTORY ${link_dir})
  file(CREATE_LINK ${header_dir} ${link_dir}/${name} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${link_dir})
endfunction()

set(TB_CLI11_DIR /usr/include/CLI CACHE PATH "CLI11's headers (Debian package libcli11-dev)")
set(TB_NLOHMANN_JSON_DIR /usr/include/nlohmann CACHE PATH "nlohmann-json's headers (Debian package nlohmann-json3-dev)")
tb_linked_headers(cli11_headers ${TB_CLI11_DIR} libcli11-dev)
tb_linked_headers(nlohmann_json_headers ${TB_NLOHMANN_JSON_DIR} nlohmann-json3-dev)
