# Included by both systems' release tests: one test per compiler pair that
# compiles a caller of the release's header as C89, C99, C11 and C++
# (compile_header.cmake).
#   tb_add_header_tests(PREFIX "name|cc,flags|cxx,flags" ...)
function(tb_add_header_tests prefix)
  foreach(header_case IN LISTS ARGN)
    string(REPLACE "|" ";" fields "${header_case}")
    list(GET fields 0 name)
    list(GET fields 1 cc)
    list(GET fields 2 cxx)
    add_test(NAME ${prefix}.header.compiles_as_c89_c99_c11_and_cxx_with_${name}
      COMMAND ${CMAKE_COMMAND} -DCC=${cc} -DCXX=${cxx} -DINCLUDE=${PROJECT_SOURCE_DIR}/token_bucket
        -DSOURCE=${PROJECT_SOURCE_DIR}/tests/release/header_user.c
        -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/header_${name}
        -P ${PROJECT_SOURCE_DIR}/tests/release/compile_header.cmake)
  endforeach()
endfunction()
