# Fails when a file of kelvane/src outside lib/ includes a header of lib/: lib (the
# module entry and the client session) sits on top of the subsystems, so includes go
# from lib downward only; each subsystem owns its classes and enums.
# Usage: cmake -DKV_SRC=<kelvane/src> -P check_lib_includes.cmake
file(GLOB_RECURSE files RELATIVE ${KV_SRC} ${KV_SRC}/*.hpp ${KV_SRC}/*.cpp)
set(upward "")
foreach(file IN LISTS files)
  if(file MATCHES "^lib/")
    continue()
  endif()
  file(STRINGS ${KV_SRC}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]kelvane/lib/")
  foreach(line IN LISTS lines)
    string(APPEND upward "\n  ${file}: ${line}")
  endforeach()
endforeach()
if(upward)
  message(FATAL_ERROR "kelvane/src/lib is included from outside lib/ (move what is needed to its owner):${upward}")
endif()
