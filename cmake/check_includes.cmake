# Fails when a file includes a header against the layering:
#   - outside lib/, kelvane/src/kelvane never includes kelvane/lib/: lib (the module
#     entry and the client session) sits on top of the subsystems, so includes go from
#     lib downward only; each subsystem owns its classes and enums;
#   - the stream library includes none of the libraries built on it;
#   - the SFTP and proxy libraries take their byte streams from the stream library and
#     depend on nothing of the SSH library.
# Usage: cmake -DKV_ROOT=<source dir> -P check_includes.cmake

set(violations "")

# forbid(<dir> <include regex> <why> [EXCEPT <subdir>]): no file below <dir> (but those
# below <dir>/<subdir>) includes a header whose path matches the regex.
function(forbid dir pattern why)
  cmake_parse_arguments(KV "" "EXCEPT" "" ${ARGN})
  file(GLOB_RECURSE files RELATIVE ${KV_ROOT} ${KV_ROOT}/${dir}/*.hpp ${KV_ROOT}/${dir}/*.cpp)
  set(found "")
  foreach(file IN LISTS files)
    if(KV_EXCEPT AND file MATCHES "^${dir}/${KV_EXCEPT}/")
      continue()
    endif()
    file(STRINGS ${KV_ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${pattern})")
    foreach(line IN LISTS lines)
      string(APPEND found "\n  ${file}: ${line}")
    endforeach()
  endforeach()
  if(found)
    set(violations "${violations}\n${why}:${found}" PARENT_SCOPE)
  endif()
endfunction()

forbid(kelvane/src/kelvane "kelvane/lib/" "kelvane/src/lib is included from outside lib/ (move what is needed to its owner)"
  EXCEPT lib)
forbid(platform/stream "(ssh|sftp|proxy|agent)/" "the stream library includes a library built on it")
forbid(platform/sftp "ssh/" "the SFTP library includes the SSH library (streams come from stream/)")
forbid(platform/proxy "ssh/" "the proxy library includes the SSH library (streams come from stream/)")

if(violations)
  message(FATAL_ERROR "${violations}")
endif()
