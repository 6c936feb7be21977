# Replays every fuzz harness's seed corpus and saved regressions once, as an
# ordinary test: built like the other tests (no libFuzzer, no clang), with a
# small main that feeds each saved input to the harness. Included from
# tests/CMakeLists.txt, and from the fuzz build.
include(${CMAKE_CURRENT_LIST_DIR}/harnesses.cmake)

foreach(_name ${KEELGARD_FUZZ_HARNESSES})
  keelgard_fuzz_target(fuzz_replay_${_name} ${_name} ${KEELGARD_FUZZ_DIR}/support/replay_main.cpp)
  add_test(NAME fuzz_replay_${_name}
           COMMAND fuzz_replay_${_name} ${KEELGARD_FUZZ_DIR}/${_name}/corpus ${KEELGARD_FUZZ_DIR}/${_name}/regressions)
  set_tests_properties(fuzz_replay_${_name} PROPERTIES LABELS fuzz TIMEOUT 300)
endforeach()
