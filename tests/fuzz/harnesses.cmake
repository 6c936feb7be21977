# The fuzz harnesses and the library each one exercises. Each harness lives in
# tests/fuzz/<name>/<name>_fuzz.cpp with its seed corpus in corpus/ and the
# inputs of faults it once found in regressions/.
set(KEELGARD_FUZZ_DIR ${PROJECT_SOURCE_DIR}/tests/fuzz)
set(KEELGARD_FUZZ_HARNESSES request_json config_yaml sse_tap http_server messages_request log_line metrics_exposition guard
    plain_answer json_grammar)
set(KEELGARD_FUZZ_LIB_request_json keelgard_chat)
set(KEELGARD_FUZZ_LIB_config_yaml keelgard_config)
set(KEELGARD_FUZZ_LIB_sse_tap keelgard_server)
set(KEELGARD_FUZZ_LIB_http_server keelgard_http_server)
set(KEELGARD_FUZZ_LIB_messages_request keelgard_messages)
set(KEELGARD_FUZZ_LIB_log_line keelgard_log simdjson::simdjson)
set(KEELGARD_FUZZ_LIB_metrics_exposition keelgard_metrics)
set(KEELGARD_FUZZ_LIB_guard keelgard_guard)
set(KEELGARD_FUZZ_LIB_plain_answer keelgard_http_plain)
set(KEELGARD_FUZZ_LIB_json_grammar keelgard_json)

# The harness source of `name` built into `target`, linked with its library.
function(keelgard_fuzz_target target name)
  add_executable(${target} ${KEELGARD_FUZZ_DIR}/${name}/${name}_fuzz.cpp ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${KEELGARD_FUZZ_LIB_${name}})
endfunction()
