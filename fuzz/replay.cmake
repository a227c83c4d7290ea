# Where libFuzzer and the sanitizers cannot run (a cross build, tested under
# qemu-user), each fuzz target is built plainly with the program's compiler
# and a small main that replays its stored corpus, so the comparisons the
# targets make (our code against OpenSSL and libcrypt) run on that
# architecture too.
file(GLOB fuzz_targets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(source ${fuzz_targets})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX MATCH "^[a-z]+" unit ${name})
  string(REGEX REPLACE "_fuzz$" "" target ${name})
  add_executable(${name}_replay ${source} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE brindlecap_${unit})
  add_test(NAME fuzzReplay.${target} COMMAND ${name}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${target})
  set_tests_properties(fuzzReplay.${target} PROPERTIES TIMEOUT 600 LABELS offline)
endforeach()
