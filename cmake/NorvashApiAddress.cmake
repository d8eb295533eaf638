# A release build talks to its service only over https: an address without
# https or without a host would build a program that refuses to start, so the
# configuration stops here instead.

# Sets `out` to TRUE when `url` is an https URL with a host (scheme in any
# case, optional user info, port, path, query and fragment).
function(norvash_is_https_url_with_host url out)
  string(TOLOWER "${url}" lowered)
  if(lowered MATCHES "^https://([^/?#@]*@)?([^]/?#:@[ 	]+|\\[[0-9a-f:.]+\\])(:[0-9]*)?([/?#].*)?$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Stops the configuration of a Release build whose service address is not
# https with a host.
function(norvash_check_api_base_url url build_type)
  string(TOUPPER "${build_type}" type)
  if(NOT type STREQUAL "RELEASE")
    return()
  endif()
  norvash_is_https_url_with_host("${url}" ok)
  if(NOT ok)
    message(FATAL_ERROR
      "NORVASH_API_BASE_URL must be an https URL with a host in a Release build, not \"${url}\". "
      "Configure with -DNORVASH_API_BASE_URL=https://<service host>, or build another configuration "
      "to use the local development service.")
  endif()
endfunction()
