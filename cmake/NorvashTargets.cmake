# Common flags and the helpers every layer and test suite uses.

function(norvash_apply_common_flags target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror=switch -Werror=return-type -Wno-missing-field-initializers)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_BYTEARRAY QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER QT_NO_KEYWORDS)
  if(NORVASH_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# One static library per layer, built from every source file below its folder.
# norvash_add_layer(<name> <folder> LINK <targets...>)
function(norvash_add_layer name folder)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${folder}/*.cpp" "${folder}/*.h")
  # A layer whose first sources have not arrived yet still forms a target.
  set(placeholder "${CMAKE_BINARY_DIR}/layer_placeholders/${name}.cpp")
  if(NOT EXISTS "${placeholder}")
    file(WRITE "${placeholder}" "// Keeps the ${name} target non-empty.\n")
  endif()
  add_library(${name} STATIC ${sources} "${placeholder}")
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/app")
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  norvash_apply_common_flags(${name})
endfunction()

# One test executable per folder under tests/, registered with CTest.
# norvash_add_test_suite(<name> <folder> LINK <targets...>)
function(norvash_add_test_suite name folder)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp" "${folder}/*.h")
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE norvash_test_support ${ARG_LINK})
  norvash_apply_common_flags(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=Asia/Seoul;LC_ALL=C.UTF-8;NORVASH_BACKGROUND_PRIORITY=low"
    TIMEOUT 120)
endfunction()
