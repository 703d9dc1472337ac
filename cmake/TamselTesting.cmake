# Tests are Qt Test programs of one source file each, tests/<area>/<name>.cpp, with the main
# function they were written with (QTEST_MAIN or their own).
#
# The tests of one directory are built into one program, tamsel_tests_<area>, a few of them to a
# translation unit: nearly all of a test file's compile time goes to parsing Qt's headers, and
# every program pays a link of its own. A generated unit includes, for each of its tests, the
# headers the test includes, then the test file itself inside a namespace of its own, so its main
# and its file-local names stay its own; then it registers that main under the test's name.
# ctest runs `tamsel_tests_<area> <name> [arguments]` (tests/support/TestMain.cpp).
#
# QML's disk cache stays off: tests map different fixtures at one qrc URL, and a fresh checkout
# gives them one timestamp, so a cached compilation of another fixture would be taken for this one.

# How many tests share a translation unit: enough to parse Qt once for several tests, few enough
# that the units of a large area still build side by side.
set(TAMSEL_TESTS_PER_UNIT 6)
# No test reaches the session bus of the desktop it may run from (a terminal there): each runs with
# an address where no bus listens, so nothing it starts talks to that bus, nor autolaunches one of
# its own for a test's display and leaves it running. A test that needs a bus starts one
# (dbus-run-session, keyring-session.sh, with-window-manager.sh under a window manager).
set(TAMSEL_NO_SESSION_BUS "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/no-session-bus")
set(TAMSEL_TEST_ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;QML_DISABLE_DISK_CACHE=1;${TAMSEL_NO_SESSION_BUS}")

# Where the test run may make network namespaces (as root, as in CI), every test runs in one of its
# own with only loopback up: nothing beyond the machine is reached, and the local services' fixed
# ports (127.0.0.1:443, :8443) are each test's alone, so the tests that serve on them run side by
# side. Elsewhere those tests take turns through a lock per port.
set(TAMSEL_PRIVATE_NETWORK ${PROJECT_SOURCE_DIR}/tests/support/private-network.sh)
execute_process(COMMAND ${TAMSEL_PRIVATE_NETWORK} true RESULT_VARIABLE private_network OUTPUT_QUIET ERROR_QUIET)
if(private_network EQUAL 0)
  set(TAMSEL_TEST_NETWORK ${TAMSEL_PRIVATE_NETWORK})
else()
  set(TAMSEL_TEST_NETWORK)
  message(STATUS "Tests cannot have networks of their own here; those on the local services' ports take turns")
endif()

# The program that holds the tests of the current directory.
function(tamsel_test_program out)
  file(RELATIVE_PATH area ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" area "${area}")
  set(${out} tamsel_tests_${area} PARENT_SCOPE)
endfunction()

# tamsel_add_test(<name> SOURCES <name>.cpp [other sources...] [LIBS ...] [DEFINITIONS ...]
#                 [INCLUDES ...] [DEPENDS ...] [NO_RUN] and the options of tamsel_add_test_run)
# Adds the test <name> to its directory's program and, unless NO_RUN, the ctest entry <name>.
# DEFINITIONS are macros of this test alone (NAME=value, generator expressions allowed); LIBS,
# INCLUDES and DEPENDS go to the directory's program. Other sources are compiled as they are.
function(tamsel_add_test name)
  cmake_parse_arguments(T "NO_RUN;OWN_ENVIRONMENT" "TIMEOUT;SKIP_RETURN_CODE;COST"
                        "SOURCES;LIBS;DEFINITIONS;INCLUDES;DEPENDS;LABELS;ENVIRONMENT;LAUNCHER;ARGUMENTS" ${ARGN})
  tamsel_test_program(program)
  if(NOT TARGET ${program})
    add_executable(${program} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.h
                   ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    target_link_libraries(${program} PRIVATE tamsel_test_support Qt6::Test)
    # The generated units include the tests' own headers from here.
    target_include_directories(${program} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    # A deferred call reads its arguments when it runs, so the name is written into it now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL tamsel_write_test_units ${program})")
  endif()
  list(FIND T_SOURCES ${name}.cpp at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tamsel_add_test(${name}): SOURCES must hold ${name}.cpp")
  endif()
  # Compiled inside the generated units; listed so that moc still reads it.
  set_source_files_properties(${name}.cpp PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${program} PRIVATE ${T_SOURCES})
  target_link_libraries(${program} PRIVATE ${T_LIBS})
  if(T_INCLUDES)
    target_include_directories(${program} PRIVATE ${T_INCLUDES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${program} ${T_DEPENDS})
  endif()
  set_property(TARGET ${program} APPEND PROPERTY TAMSEL_TESTS ${name})
  set_property(TARGET ${program} PROPERTY TAMSEL_TEST_${name}_DEFINITIONS "${T_DEFINITIONS}")
  if(NOT T_NO_RUN)
    set(run_options)
    foreach(option IN ITEMS TIMEOUT SKIP_RETURN_CODE COST LABELS ENVIRONMENT LAUNCHER ARGUMENTS)
      if(DEFINED T_${option})
        list(APPEND run_options ${option} ${T_${option}})
      endif()
    endforeach()
    if(T_OWN_ENVIRONMENT)
      list(APPEND run_options OWN_ENVIRONMENT)
    endif()
    tamsel_add_test_run(${name} TEST ${name} ${run_options})
  endif()
endfunction()

# tamsel_add_test_run(<ctest name> TEST <test> [ARGUMENTS ...] [LAUNCHER cmd...]
#                     [ENVIRONMENT ...] [OWN_ENVIRONMENT] [TIMEOUT s] [LABELS ...] [SKIP_RETURN_CODE n]
#                     [COST s])
# One ctest entry that runs a test of this directory, inside whatever the LAUNCHER sets up (a
# private session bus, an X server), with its ARGUMENTS (test functions, for instance). The
# ENVIRONMENT adds to the default test environment, or with OWN_ENVIRONMENT replaces all of it but
# the address where no session bus listens. A test that skipped anything, and a launcher that
# cannot set up what it should (a window manager that is not installed), end with 77, or the
# SKIP_RETURN_CODE given: ctest reports a skip, not a pass (tests/support/TestMain.cpp). COST is
# about how many seconds the run takes, for the few long ones: ctest starts the costliest first,
# so a fresh checkout (which has no timings of its own yet) does not end waiting on one long test
# started last.
function(tamsel_add_test_run run)
  cmake_parse_arguments(R "OWN_ENVIRONMENT" "TEST;TIMEOUT;SKIP_RETURN_CODE;COST"
                        "ARGUMENTS;LAUNCHER;ENVIRONMENT;LABELS" ${ARGN})
  tamsel_test_program(program)
  add_test(NAME ${run} COMMAND ${TAMSEL_TEST_NETWORK} ${R_LAUNCHER} $<TARGET_FILE:${program}> ${R_TEST} ${R_ARGUMENTS})
  if(NOT R_TIMEOUT)
    set(R_TIMEOUT 120)
  endif()
  if(R_OWN_ENVIRONMENT)
    set(environment "${TAMSEL_NO_SESSION_BUS};${R_ENVIRONMENT}")
  else()
    set(environment "${TAMSEL_TEST_ENVIRONMENT};${R_ENVIRONMENT}")
  endif()
  # Qt Test's own watchdog (300 s by default) fires shortly before ctest's limit, so a hang still
  # leaves its stack trace while a slow machine gets the whole limit. Qt 6.4's watchdog can miss
  # the start of a function and count from an earlier one, so it is never set below the run's limit.
  math(EXPR watchdog "(${R_TIMEOUT} - 10) * 1000")
  list(APPEND environment "QTEST_FUNCTION_TIMEOUT=${watchdog}")
  if(NOT DEFINED R_SKIP_RETURN_CODE)
    set(R_SKIP_RETURN_CODE 77)
  endif()
  set_tests_properties(${run} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${R_TIMEOUT} LABELS "${R_LABELS}"
                                         SKIP_RETURN_CODE ${R_SKIP_RETURN_CODE})
  if(DEFINED R_COST)
    set_tests_properties(${run} PROPERTIES COST ${R_COST})
  endif()
endfunction()

# tamsel_add_test_parts(<test> PART <part> <cost> <function>... [PART ...] [TIMEOUT s])
# Runs a long test of this directory (added NO_RUN) as several ctest entries, <test>_<part>, each
# with its own functions ("function" or "function:data tag"), so the parts run side by side and no
# one of them holds a run's end. <test>_parts checks that every function of the test is in a part:
# a case added later cannot go unrun.
function(tamsel_add_test_parts test)
  cmake_parse_arguments(P "" "TIMEOUT" "" ${ARGN})
  set(part)
  set(covered)
  set(arguments ${P_UNPARSED_ARGUMENTS} PART)
  foreach(argument IN LISTS arguments)
    if(argument STREQUAL "PART")
      if(part)
        tamsel_add_test_run(${test}_${part} TEST ${test} ARGUMENTS ${functions} TIMEOUT ${P_TIMEOUT} COST ${cost})
      endif()
      set(part)
      set(cost)
      set(functions)
    elseif(NOT part)
      set(part ${argument})
    elseif(NOT cost)
      set(cost ${argument})
    else()
      list(APPEND functions "${argument}")
      string(REGEX REPLACE ":.*" "" function "${argument}")
      list(APPEND covered ${function})
    endif()
  endforeach()
  tamsel_test_program(program)
  list(REMOVE_DUPLICATES covered)
  add_test(NAME ${test}_parts COMMAND ${PROJECT_SOURCE_DIR}/tests/support/check-test-parts.sh
                                      $<TARGET_FILE:${program}> ${test} ${covered})
  set_tests_properties(${test}_parts PROPERTIES ENVIRONMENT "${TAMSEL_TEST_ENVIRONMENT}" TIMEOUT 300)
endfunction()

# Writes the translation units of a directory's program once all its tests are known.
function(tamsel_write_test_units program)
  get_target_property(tests ${program} TAMSEL_TESTS)
  set(unit 0)
  set(in_unit 0)
  set(content "")
  foreach(name IN LISTS tests)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    get_target_property(definitions ${program} TAMSEL_TEST_${name}_DEFINITIONS)
    string(APPEND content "\n// ${name}\n")
    set(macros)
    foreach(definition IN LISTS definitions)
      if(definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
        string(APPEND content "#define ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
        list(APPEND macros ${CMAKE_MATCH_1})
      elseif(definition MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        string(APPEND content "#define ${definition} 1\n")
        list(APPEND macros ${definition})
      else()
        message(FATAL_ERROR "tamsel_add_test(${name}): cannot define '${definition}'")
      endif()
    endforeach()
    # The headers at file scope, under the same conditions as in the test file; its moc output
    # belongs inside its namespace and comes with the file itself.
    file(STRINGS ${source} directives REGEX "^[ \t]*#[ \t]*(include|if|ifdef|ifndef|elif|else|endif)")
    foreach(directive IN LISTS directives)
      if(NOT directive MATCHES "\\.moc[\">]")
        string(APPEND content "${directive}\n")
      endif()
    endforeach()
    # Qt 6 registers a test's types where they are used; the declaration, a specialisation of a
    # Qt template, cannot stand inside the test's namespace. Within that namespace the test sits in
    # an unnamed one: nothing of it is used from elsewhere, and GCC warns of a class with linkage
    # that holds a type of the test's own unnamed namespace.
    string(APPEND content "#pragma push_macro(\"Q_DECLARE_METATYPE\")\n#undef Q_DECLARE_METATYPE\n"
                          "#define Q_DECLARE_METATYPE(...)\n"
                          "namespace tamsel_test_${name} {\nnamespace {\n#include \"${source}\"\n}\n}\n"
                          "#pragma pop_macro(\"Q_DECLARE_METATYPE\")\n")
    foreach(macro IN LISTS macros)
      string(APPEND content "#undef ${macro}\n")
    endforeach()
    string(APPEND content "static const TestSupport::TestRegistration tamsel_test_${name}_registration(\"${name}\", "
                          "&tamsel_test_${name}::main);\n")
    math(EXPR in_unit "${in_unit} + 1")
    list(LENGTH tests count)
    list(FIND tests ${name} at)
    math(EXPR last "${count} - 1")
    if(in_unit EQUAL TAMSEL_TESTS_PER_UNIT OR at EQUAL last)
      set(output ${CMAKE_CURRENT_BINARY_DIR}/${program}_${unit}.cpp)
      file(GENERATE OUTPUT ${output} CONTENT
           "// Generated by cmake/TamselTesting.cmake: tests of ${program}.\n#include \"TestMain.h\"\n${content}")
      set_source_files_properties(${output} PROPERTIES GENERATED ON SKIP_AUTOGEN ON)
      target_sources(${program} PRIVATE ${output})
      math(EXPR unit "${unit} + 1")
      set(in_unit 0)
      set(content "")
    endif()
  endforeach()
endfunction()

# Tests that serve the local content and update services on 127.0.0.1:443 (only in a
# TAMSEL_TEST_SERVICES build) carry one label; without networks of their own they share one lock,
# so ctest never runs two of them at once. Each skips, saying why, when the port cannot be bound.
function(tamsel_uses_local_services name)
  get_test_property(${name} LABELS labels)
  if(NOT labels)
    set(labels "")
  endif()
  list(APPEND labels local-services)
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  if(NOT TAMSEL_TEST_NETWORK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK tamsel-port-443)
  endif()
endfunction()

# Tests that run the local social service on 127.0.0.1:8443: without networks of their own, they
# take turns.
function(tamsel_uses_social_fake)
  if(NOT TAMSEL_TEST_NETWORK)
    set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK social_fake_port)
  endif()
endfunction()
