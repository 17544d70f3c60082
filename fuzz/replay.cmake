# Replays every fuzz target's seed corpus (fuzz/corpus/<name>/) and the inputs of its past
# findings (fuzz/regressions/<name>/) as one CTest test per target, in builds without libFuzzer.
# Included from tests/CMakeLists.txt.
file(GLOB _fuzz_targets CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzzer.cpp)
foreach(_src IN LISTS _fuzz_targets)
  get_filename_component(_name ${_src} NAME_WE)
  add_executable(${_name}_replay ${_src} ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
  target_compile_options(${_name}_replay PRIVATE ${IE_WARNINGS})
  target_link_libraries(${_name}_replay PRIVATE ie_app)
  add_test(NAME fuzz_replay.${_name}
           COMMAND ${_name}_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/${_name}
                   ${PROJECT_SOURCE_DIR}/fuzz/regressions/${_name})
  set_tests_properties(fuzz_replay.${_name} PROPERTIES ENVIRONMENT "${IE_TEST_ENV}" TIMEOUT 300)
endforeach()
