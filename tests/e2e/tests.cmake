# Tests outside GoogleTest, registered with CTest so one `ctest` run covers everything.
add_test(NAME ui_vitest COMMAND ${NPM_PROGRAM} exec --no -- vitest run --reporter=dot
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui)
set_tests_properties(ui_vitest PROPERTIES LABELS ui TIMEOUT 120)
