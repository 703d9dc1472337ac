# tamsel_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...] [TIMEOUT s] [LAUNCHER cmd...])
# One Qt Test executable per test, run headless on the offscreen platform by default. QML's disk
# cache stays off: tests map different fixtures at one qrc URL, and a fresh checkout gives them one
# timestamp, so a cached compilation of another fixture would be taken for this one. A LAUNCHER
# runs the test program inside whatever it sets up (a private session bus, for instance).
function(tamsel_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;LAUNCHER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tamsel_test_support Qt6::Test)
  add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;QML_DISABLE_DISK_CACHE=1;${T_ENVIRONMENT}"
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}")
endfunction()

# A test that runs real local servers on 127.0.0.1:443 (only in a TAMSEL_TEST_SERVICES build).
# They share one label and one lock, so ctest never runs two of them at once; each skips, saying
# why, when the port cannot be bound.
function(tamsel_uses_local_services name)
  get_test_property(${name} LABELS labels)
  if(NOT labels)
    set(labels "")
  endif()
  list(APPEND labels local-services)
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" RESOURCE_LOCK tamsel-port-443)
endfunction()
