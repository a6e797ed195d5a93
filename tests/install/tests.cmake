# `cmake --install` into a temporary prefix, and the installed program run from there.
# Both write the build's install manifest, so they never run at the same time.
set(tp_hooks OFF)
if(TRAWLPELICAN_TEST_HOOKS)
  set(tp_hooks ON)
endif()
set(TP_INSTALL_TEST_ENVIRONMENT "${TP_TEST_ENVIRONMENT};TP_BUILD_DIR=${CMAKE_BINARY_DIR};TP_CMAKE=${CMAKE_COMMAND}")
list(APPEND TP_INSTALL_TEST_ENVIRONMENT "TP_VERSION=${PROJECT_VERSION}" "TP_TEST_HOOKS=${tp_hooks}")
add_test(NAME install COMMAND ${NODE_PROGRAM} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/install/install.test.mjs)
set_tests_properties(install PROPERTIES LABELS install TIMEOUT 120 RESOURCE_LOCK tp_install
  ENVIRONMENT "${TP_INSTALL_TEST_ENVIRONMENT}")
add_test(NAME window_install
  COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" ${NODE_PROGRAM} --test --test-reporter=spec
          ${CMAKE_CURRENT_SOURCE_DIR}/install/install_window.test.mjs)
set_tests_properties(window_install PROPERTIES LABELS window TIMEOUT 180 PROCESSORS 4 RESOURCE_LOCK tp_install
  ENVIRONMENT "${TP_INSTALL_TEST_ENVIRONMENT}")
