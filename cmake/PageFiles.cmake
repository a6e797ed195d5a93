# The page (ui/) is built with Vite and turned into a C++ table of Brotli-compressed
# files, compiled into tp_pages. The step re-runs only when a page source, the lock
# file or the generator changed; `npm ci` itself is scripts/setup.sh's job.
find_program(NODE_PROGRAM node REQUIRED)
find_program(NPM_PROGRAM npm REQUIRED)

set(TP_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(TP_UI_DIST ${CMAKE_BINARY_DIR}/ui/dist)
set(TP_PAGE_TABLE_CPP ${CMAKE_BINARY_DIR}/generated/page_files_table.cpp)

file(GLOB_RECURSE tp_ui_sources CONFIGURE_DEPENDS ${TP_UI_DIR}/src/* ${TP_UI_DIR}/public/*)
list(FILTER tp_ui_sources EXCLUDE REGEX "\\.test\\.ts$")

add_custom_command(
  OUTPUT ${TP_PAGE_TABLE_CPP}
  COMMAND ${NPM_PROGRAM} exec --no -- vite build --outDir ${TP_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/tools/pages/make_page_table.mjs ${TP_UI_DIST} ${TP_PAGE_TABLE_CPP}
  WORKING_DIRECTORY ${TP_UI_DIR}
  DEPENDS ${tp_ui_sources}
          ${TP_UI_DIR}/index.html ${TP_UI_DIR}/package.json ${TP_UI_DIR}/package-lock.json
          ${TP_UI_DIR}/vite.config.ts ${TP_UI_DIR}/svelte.config.js ${TP_UI_DIR}/tsconfig.json
          ${PROJECT_SOURCE_DIR}/tools/pages/make_page_table.mjs
  COMMENT "Building the page and its compiled file table"
  VERBATIM)
