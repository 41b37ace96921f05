# mivex_link_protobuf_schemas(<target> [DASHERY|MIVEX])
# Links the embedded schema files into a program, in start-up order:
#   DASHERY: "oxa.proto" (the descriptor schema registers after it, from the
#            runtime's archive);
#   MIVEX:   "oxa.proto", the descriptor schema, "oxa_preference.protodevel",
#            "tundrel_user.protodevel".
# The schemas' objects are linked whole, so their registrars run before
# main(). "oxa.proto"'s unit registers ShutdownLibrary() for process exit.
# Without a set, the programs dashery and mivex take their own. A second
# call for the same target does nothing (objects linked twice would clash).
function(mivex_link_protobuf_schemas target)
  if(ARGC GREATER 1)
    set(set_name ${ARGV1})
  else()
    string(TOUPPER ${target} set_name)
  endif()
  get_target_property(linked ${target} MIVEX_PROTOBUF_SCHEMAS)
  if(linked)
    return()
  endif()
  set_target_properties(${target} PROPERTIES MIVEX_PROTOBUF_SCHEMAS ${set_name})
  if(set_name STREQUAL "DASHERY")
    target_link_libraries(${target} PRIVATE oxa_schema)
  elseif(set_name STREQUAL "MIVEX")
    target_link_libraries(${target} PRIVATE oxa_schema mivex_schemas)
  else()
    message(FATAL_ERROR "mivex_link_protobuf_schemas(${target} ${set_name}): the set is DASHERY or MIVEX")
  endif()
endfunction()
