# Writes ROOT/SHA256SUMS: one line per file under ROOT, sorted by path, in
# the format that `sha256sum -c SHA256SUMS` checks. Run with cmake -P.
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*)
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(lines "")
foreach(file IN LISTS files)
  file(SHA256 ${ROOT}/${file} hash)
  string(APPEND lines "${hash}  ${file}\n")
endforeach()
file(WRITE ${ROOT}/SHA256SUMS "${lines}")
