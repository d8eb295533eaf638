# Which service addresses a Release build accepts. Run with cmake -P.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/NorvashApiAddress.cmake")

set(accepted
  "https://api.example.kr"
  "HTTPS://Api.Example.kr/v1"
  "https://api.example.kr:8443/v1?x=1#top"
  "https://user@api.example.kr"
  "https://[::1]:8443/")
set(refused
  "http://127.0.0.1:47800"
  "http://api.example.kr"
  "https://"
  "https:///v1"
  "https://:443"
  "https://api example.kr"
  "ftp://api.example.kr"
  "https//api.example.kr"
  " https://api.example.kr"
  "")

set(failures "")
foreach(url IN LISTS accepted)
  norvash_is_https_url_with_host("${url}" ok)
  if(NOT ok)
    string(APPEND failures "refused \"${url}\"\n")
  endif()
endforeach()
foreach(url IN LISTS refused)
  norvash_is_https_url_with_host("${url}" ok)
  if(ok)
    string(APPEND failures "accepted \"${url}\"\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
