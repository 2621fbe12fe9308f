# Fails when a file includes a header against the layering. Each layer includes only its
# own headers and those of the layers below it: never a layer above it, nor one beside it.
#
# The platform libraries, lowest first (their link lines give the same order):
#   error < wire, log, runtime < stream, crypto < keys < proxy, sftp, ssh < agent
# None of them includes the binding or a Node header, and only their tests include
# test_support/. A library's tests may use a lower layer that the library itself does
# not (the runtime that drives a test stream, say).
#
# The binding (kelvane/src/kelvane), lowest first, and its tests (kelvane/test mirrors it):
#   frame < key, agent, channel < transport, sftp < client < module
# frame holds the classes, conversions, errors and bridges every subsystem uses; each
# subsystem owns its classes and enums; client (connect and SshClient) uses them all;
# module (the module's entry and its registry table) sits on top.
#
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

# layers(<layer>...): each layer a |-separated list of directory names, lowest first.
# Sets above_<name> to a regex of the names that <name> must not include (those of its
# own layer but itself, and those of every layer above), or to "" for none.
macro(layers)
  set(_layers ${ARGN})
  list(LENGTH _layers _count)
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    set(_upper "")
    foreach(_j RANGE ${_i} ${_last})
      list(GET _layers ${_j} _layer)
      string(REPLACE "|" ";" _layer "${_layer}")
      list(APPEND _upper ${_layer})
    endforeach()
    list(GET _layers ${_i} _layer)
    string(REPLACE "|" ";" _layer "${_layer}")
    foreach(_name IN LISTS _layer)
      set(_forbidden ${_upper})
      list(REMOVE_ITEM _forbidden ${_name})
      list(JOIN _forbidden "|" above_${_name})
    endforeach()
  endforeach()
endmacro()

layers("error" "wire|log|runtime" "stream|crypto" "keys" "proxy|sftp|ssh" "agent")
foreach(lib error wire log runtime stream crypto keys proxy sftp ssh agent)
  set(pattern "kelvane/|node_api|js_native_api|napi|test_support/")
  if(above_${lib})
    string(APPEND pattern "|(${above_${lib}})/")
    forbid(platform/${lib}/test "(${above_${lib}})/" "platform/${lib}'s tests include a layer above or beside it")
  endif()
  forbid(platform/${lib} "${pattern}"
    "platform/${lib} includes a layer above or beside it, the binding, Node or the test support" EXCEPT test)
endforeach()

layers("frame" "key|agent|channel" "transport|sftp" "client" "module")
foreach(part frame key agent channel transport sftp client module)
  if(above_${part})
    foreach(dir kelvane/src/kelvane/${part} kelvane/test/${part})
      forbid(${dir} "kelvane/(${above_${part}})/" "${dir} includes a binding layer above or beside it")
    endforeach()
  endif()
endforeach()

if(violations)
  message(FATAL_ERROR "${violations}")
endif()
