# The shared layer's libraries (wire/, agent_files/, os/, text/): each a
# static library of the folder that makes it, named tb_<folder> and linked
# as tb::<folder>, whose headers are included by their bare names. The
# stand-ins' shared libraries link them too, whose exports they must not join.
#   tb_shared_library(<folder> <source>...)
function(tb_shared_library folder)
  add_library(tb_${folder} STATIC ${ARGN})
  add_library(tb::${folder} ALIAS tb_${folder})
  set_target_properties(tb_${folder} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(tb_${folder} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
