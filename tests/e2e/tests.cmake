# Tests outside GoogleTest, registered with CTest so one `ctest` run covers everything.
add_test(NAME ui_vitest COMMAND ${NPM_PROGRAM} exec --no -- vitest run --reporter=dot
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui)
set_tests_properties(ui_vitest PROPERTIES LABELS ui TIMEOUT 120)
# The page's types: components, state classes and the bridge's command map.
add_test(NAME ui_svelte_check COMMAND ${NPM_PROGRAM} exec --no -- svelte-check --tsconfig ./tsconfig.json --fail-on-warnings
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui)
set_tests_properties(ui_svelte_check PROPERTIES LABELS ui TIMEOUT 180)

# The real window under Xvfb (with a window manager, started by the test itself). Browser and
# window tests start several processes each: they reserve CPU slots so a parallel run stays steady.
if(TRAWLPELICAN_TEST_HOOKS)
  add_test(NAME window
    COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" ${NODE_PROGRAM} --test --test-reporter=spec
            ${CMAKE_CURRENT_SOURCE_DIR}/e2e/window.test.mjs)
  set_tests_properties(window PROPERTIES LABELS window TIMEOUT 180 PROCESSORS 4
    ENVIRONMENT "${TP_TEST_ENVIRONMENT};TP_BUILD_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TP_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output")
endif()

# The page in Chromium against the development harness serving the same page files.
add_test(NAME e2e_page COMMAND ${NODE_PROGRAM} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/e2e/page.test.mjs)
set_tests_properties(e2e_page PROPERTIES LABELS e2e TIMEOUT 180 PROCESSORS 4
  ENVIRONMENT "${TP_TEST_ENVIRONMENT};TP_BUILD_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TP_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output")

# The search page's form, filters and layouts in Chromium against the harness.
add_test(NAME e2e_search_form COMMAND ${NODE_PROGRAM} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/e2e/search_form.test.mjs)
set_tests_properties(e2e_search_form PROPERTIES LABELS e2e TIMEOUT 180 PROCESSORS 4
  ENVIRONMENT "${TP_TEST_ENVIRONMENT};TP_BUILD_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TP_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output")

# Running searches, results, preview and presets in Chromium against the harness.
add_test(NAME e2e_search_results COMMAND ${NODE_PROGRAM} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/e2e/search_results.test.mjs)
set_tests_properties(e2e_search_results PROPERTIES LABELS e2e TIMEOUT 240 PROCESSORS 4
  ENVIRONMENT "TP_BUILD_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TP_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output")

# The plugin manager's issues view in Chromium against the harness, over a seeded state database.
add_test(NAME e2e_plugin_issues COMMAND ${NODE_PROGRAM} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/e2e/plugin_issues.test.mjs)
set_tests_properties(e2e_plugin_issues PROPERTIES LABELS e2e TIMEOUT 180 PROCESSORS 4
  ENVIRONMENT "TP_BUILD_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TP_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output")

# Later launches handing over to the running window, and the menu, under Xvfb.
if(TRAWLPELICAN_TEST_HOOKS)
  add_test(NAME window_hand_over
    COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" ${NODE_PROGRAM} --test --test-reporter=spec
            ${CMAKE_CURRENT_SOURCE_DIR}/e2e/hand_over.test.mjs)
  set_tests_properties(window_hand_over PROPERTIES LABELS window TIMEOUT 180 PROCESSORS 4
    ENVIRONMENT "${TP_TEST_ENVIRONMENT};TP_BUILD_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endif()

# The page's dialogs and file-opening overrides in Chromium against the development harness.
add_test(NAME e2e_tools COMMAND ${NODE_PROGRAM} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/e2e/page_tools.test.mjs)
set_tests_properties(e2e_tools PROPERTIES LABELS e2e TIMEOUT 180 PROCESSORS 4
  ENVIRONMENT "TP_BUILD_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TP_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output")

# The About dialog, consent and update notices in the real window, the last against a
# loopback stand-in for the maker's service.
if(TRAWLPELICAN_TEST_HOOKS)
  add_test(NAME window_notices
    COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" ${NODE_PROGRAM} --test --test-reporter=spec
            ${CMAKE_CURRENT_SOURCE_DIR}/e2e/window_notices.test.mjs)
  set_tests_properties(window_notices PROPERTIES LABELS window TIMEOUT 240 PROCESSORS 4
    ENVIRONMENT "TP_BUILD_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TP_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output")
endif()

# The plugin manager in Chromium against the harness, with packages built by the test.
add_test(NAME e2e_plugin_manager COMMAND ${NODE_PROGRAM} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/e2e/plugin_manager.test.mjs)
set_tests_properties(e2e_plugin_manager PROPERTIES LABELS e2e TIMEOUT 180 PROCESSORS 4
  ENVIRONMENT "TP_BUILD_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TP_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output")
