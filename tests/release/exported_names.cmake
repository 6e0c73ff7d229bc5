# Included by the binary checks of both systems: the names a binary exports
# against the names it must export, each one off reported through the
# including script's breach().
#   compare_exports("${found}" "a,b,c")
function(compare_exports found expected_list)
  string(REPLACE "," ";" expected "${expected_list}")
  foreach(name IN LISTS found)
    if(NOT name IN_LIST expected)
      breach("unexpected export: ${name}")
    endif()
  endforeach()
  foreach(name IN LISTS expected)
    if(NOT name IN_LIST found)
      breach("missing export: ${name}")
    endif()
  endforeach()
endfunction()
