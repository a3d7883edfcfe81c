# Run by CTest when it reads the test list (see velquin_add_suites in tests/CMakeLists.txt):
# one entry per googletest suite of `programa`, which runs all of that suite's cases in one
# process, so that a fixture set up once per suite is set up once. Expects programa, etiqueta,
# tiempo and entorno to be set.

execute_process(
  COMMAND "${programa}" --gtest_list_tests
  OUTPUT_VARIABLE lista
  ERROR_VARIABLE errores
  RESULT_VARIABLE estado
  TIMEOUT 60)
if(NOT estado EQUAL 0)
  # A program that cannot list its cases still gets an entry, which fails and shows why.
  add_test("${etiqueta}" "${programa}")
  set_tests_properties("${etiqueta}" PROPERTIES LABELS "${etiqueta}" TIMEOUT ${tiempo})
  return()
endif()

string(REPLACE "\n" ";" lineas "${lista}")
foreach(linea IN LISTS lineas)
  # Suite lines start at the first column and end in a dot (a typed or parameterized suite's
  # line may carry a comment after it); their cases are indented below them.
  if(linea MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${suite}" "${programa}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}" PROPERTIES LABELS "${etiqueta}" TIMEOUT ${tiempo})
    if(entorno)
      set_tests_properties("${suite}" PROPERTIES ENVIRONMENT "${entorno}")
    endif()
  endif()
endforeach()
