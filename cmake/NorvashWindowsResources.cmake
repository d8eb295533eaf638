# The Windows executable's resources from the one version source: the icon
# group 101 (the brand mark at 16 to 256 pixels), the version resource whose
# file and product version read "<version>+<build>", and the manifest
# (invoker's level, per-monitor DPI awareness v2, Windows 10 and 11).
#
# norvash_windows_resources(<target> VERSION <x.y.z> BUILD <number>)
# adds the generated .rc to <target>.
function(norvash_windows_resources target)
  cmake_parse_arguments(arg "" "VERSION;BUILD" "" ${ARGN})
  if(NOT arg_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "The Windows version resource needs a version x.y.z, not \"${arg_VERSION}\"")
  endif()
  if(NOT arg_BUILD MATCHES "^[0-9]+$")
    message(FATAL_ERROR "The Windows version resource needs a whole build number, not \"${arg_BUILD}\"")
  endif()
  string(REPLACE "." "," numeric "${arg_VERSION}")
  set(NORVASH_RC_NUMERIC_VERSION "${numeric},${arg_BUILD}")
  set(NORVASH_RC_VERSION_TEXT "${arg_VERSION}+${arg_BUILD}")
  get_filename_component(root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." ABSOLUTE)
  set(NORVASH_RC_ICON "${root}/assets/brand/app_icon.ico")
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}-resources")
  set(NORVASH_RC_MANIFEST "${folder}/norvash.exe.manifest")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/norvash.exe.manifest.in" "${NORVASH_RC_MANIFEST}" @ONLY)
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/norvash.rc.in" "${folder}/norvash.rc" @ONLY)
  target_sources(${target} PRIVATE "${folder}/norvash.rc")
  set_property(SOURCE "${folder}/norvash.rc" APPEND PROPERTY OBJECT_DEPENDS
    "${NORVASH_RC_ICON}" "${NORVASH_RC_MANIFEST}")
endfunction()
