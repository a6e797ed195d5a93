# Tests outside GoogleTest, registered with CTest so one `ctest` run covers everything.
# The page's tests' time-outs, here and for the Chromium tests below, guard against a
# hang and measure nothing: beside 16 busy loops on 8 processors Vitest took two minutes
# and the results tests over three, so each limit leaves room for a machine busier still.
add_test(NAME ui_vitest COMMAND ${NPM_PROGRAM} exec --no -- vitest run --reporter=dot
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui)
# The command map's and the blanks' checks read the native tables the build wrote.
set_tests_properties(ui_vitest PROPERTIES LABELS ui TIMEOUT 600
  ENVIRONMENT "TP_COMMAND_TABLE=${TP_COMMAND_TABLE};TP_WHITE_SPACE_TABLE=${TP_WHITE_SPACE_TABLE}")
# The page's types: components, state classes and the bridge's command map.
add_test(NAME ui_svelte_check COMMAND ${NPM_PROGRAM} exec --no -- svelte-check --tsconfig ./tsconfig.json --fail-on-warnings
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui)
set_tests_properties(ui_svelte_check PROPERTIES LABELS ui TIMEOUT 600)

# Browser and window tests run a test file of e2e/ with Node. Each starts several
# processes: they reserve CPU slots so a parallel run stays steady. All get the tests'
# data folder, the built programs and a folder for screenshots.
set(TP_NODE_TEST_ENVIRONMENT
  "${TP_TEST_ENVIRONMENT};TP_BUILD_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TP_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output")

# A test file run against the development harness, in Chromium.
function(tp_page_test name file timeout)
  add_test(NAME ${name} COMMAND ${NODE_PROGRAM} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${file})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${timeout} PROCESSORS 4
    ENVIRONMENT "${TP_NODE_TEST_ENVIRONMENT}")
endfunction()

# A test file run against the real window under Xvfb (with a window manager, started by
# the test itself); only builds with the test hooks have them. A file that starts a
# dozen windows one after another takes three to four times as long on a machine
# whose processors are all busy: its time limit allows for that.
function(tp_window_test name file timeout)
  if(TRAWLPELICAN_TEST_HOOKS)
    add_test(NAME ${name}
      COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" ${NODE_PROGRAM} --test --test-reporter=spec
              ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${file})
    set_tests_properties(${name} PROPERTIES LABELS window TIMEOUT ${timeout} PROCESSORS 4
      ENVIRONMENT "${TP_NODE_TEST_ENVIRONMENT}")
  endif()
endfunction()

# The real window.
tp_window_test(window window.test.mjs 180)
# The page in Chromium against the development harness serving the same page files.
tp_page_test(e2e_page page.test.mjs 600)
# The search page's form, filters and layouts.
tp_page_test(e2e_search_form search_form.test.mjs 600)
# Running searches, results, preview and presets.
tp_page_test(e2e_search_results search_results.test.mjs 600)
# The plugin manager's issues view, over a seeded state database.
tp_page_test(e2e_plugin_issues plugin_issues.test.mjs 600)
# Later launches handing over to the running window, and the menu.
tp_window_test(window_hand_over hand_over.test.mjs 180)
# The page's dialogs and file-opening overrides.
tp_page_test(e2e_tools page_tools.test.mjs 600)
# The About dialog, consent and update notices in the real window, the last against a
# loopback stand-in for the maker's service.
tp_window_test(window_notices window_notices.test.mjs 240)
# The page in the real window driven by the real pointer and window sizes: the Presets
# menu and the narrow widths.
tp_window_test(window_page window_page.test.mjs 600)
# The plugin manager, with packages built by the test.
tp_page_test(e2e_plugin_manager plugin_manager.test.mjs 600)
# The keyboard focus in the real window: Shift+Tab round the dialogs, the focus given
# back when a dialog closes, Tab in the plugin manager's menus, Escape in the menus and
# the manager's questions, the focus after an install or an uninstall.
tp_window_test(window_focus window_focus.test.mjs 600)
