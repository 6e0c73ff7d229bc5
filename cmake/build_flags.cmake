# The compiler's flags of this project as interface targets, which every
# target links (the top CMakeLists.txt), so that a target's flags are its
# own properties and one that must differ says so where it is made.
#   tb::warnings   what the code is held to: no build of it warns
#   tb::hardening  the stack protector: a function whose frame holds an
#                  array or a local whose address is taken checks a canary
#                  before it returns, which glibc draws from the kernel's
#                  random bytes before any code runs. Not on Windows:
#                  release/INTEGRATION.md ("For reviewers") says why.
#   tb::sanitizer  TB_SANITIZER's build: thread, or address with undefined
#                  behaviour; line tables only (-g1, after the build type's
#                  -g), from which the reports name file and line, and
#                  which compiles a third faster than full debug information.
add_library(tb_warnings INTERFACE)
add_library(tb::warnings ALIAS tb_warnings)
target_compile_options(tb_warnings INTERFACE -Wall -Wextra -Wpedantic)

add_library(tb_hardening INTERFACE)
add_library(tb::hardening ALIAS tb_hardening)
if(NOT WIN32)
  target_compile_options(tb_hardening INTERFACE -fstack-protector-strong)
endif()

add_library(tb_sanitizer INTERFACE)
add_library(tb::sanitizer ALIAS tb_sanitizer)
if(TB_SANITIZER STREQUAL "thread")
  target_compile_options(tb_sanitizer INTERFACE -fsanitize=thread -g1 -O1)
  target_link_options(tb_sanitizer INTERFACE -fsanitize=thread)
elseif(TB_SANITIZER STREQUAL "address")
  target_compile_options(tb_sanitizer INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1 -O1)
  target_link_options(tb_sanitizer INTERFACE -fsanitize=address,undefined)
elseif(TB_SANITIZER)
  message(FATAL_ERROR "TB_SANITIZER must be thread or address")
endif()
