# Read by ctest when it starts (the tests' TEST_INCLUDE_FILES): one entry per
# test function of a Qt Test program, named program.function, so that the
# functions of a long program run side by side. The functions are asked of the
# program itself each time, so a new one is never left out.

# kivo_each(name program labels timeout environment command...)
# The command runs with the function's name appended.
function(kivo_each name program labels timeout environment)
  set(functions)
  if(EXISTS "${program}")
    execute_process(
      COMMAND "${kivo_cmake}" -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "${program}" -functions
      OUTPUT_VARIABLE listed RESULT_VARIABLE rc ERROR_QUIET TIMEOUT 60)
    if(rc EQUAL 0)
      string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${listed}")
    endif()
  endif()
  if(NOT functions)
    # Not built, or it would not say: the program as a whole, so ctest shows why.
    add_test("${name}" ${ARGN})
    set_tests_properties("${name}" PROPERTIES LABELS "${labels}" TIMEOUT "${timeout}" ENVIRONMENT "${environment}")
    return()
  endif()
  foreach(f IN LISTS functions)
    string(REPLACE "()" "" f "${f}")
    add_test("${name}.${f}" ${ARGN} "${f}")
    set_tests_properties("${name}.${f}" PROPERTIES LABELS "${labels}" TIMEOUT "${timeout}" ENVIRONMENT "${environment}")
  endforeach()
endfunction()
