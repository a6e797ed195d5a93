# The page (ui/) is built with Vite and turned into a C++ table of Brotli-compressed
# files, compiled into tp_pages. The step re-runs only when a page source, the lock
# file or the generator changed; `npm ci` itself is scripts/setup.sh's job.
find_program(NODE_PROGRAM node REQUIRED)
find_program(NPM_PROGRAM npm REQUIRED)

# The maker's web service the page asks for releases and records consent with.
# Empty (the default, and every development and CI build): the page makes no
# request at all. Only an https address is taken (see ui/src/lib/service).
set(TRAWLPELICAN_SERVICE_BASE "" CACHE STRING "Base address of the release and consent service (empty: none)")
if(TRAWLPELICAN_SERVICE_BASE AND NOT TRAWLPELICAN_SERVICE_BASE MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
  message(FATAL_ERROR "TRAWLPELICAN_SERVICE_BASE must be an https address, got: ${TRAWLPELICAN_SERVICE_BASE}")
endif()
# Changing the setting rebuilds the page.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/service_base.txt CONTENT "${TRAWLPELICAN_SERVICE_BASE}\n")

set(TP_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(TP_UI_DIST ${CMAKE_BINARY_DIR}/ui/dist)
set(TP_PAGE_TABLE_CPP ${CMAKE_BINARY_DIR}/generated/page_files_table.cpp)

file(GLOB_RECURSE tp_ui_sources CONFIGURE_DEPENDS ${TP_UI_DIR}/src/* ${TP_UI_DIR}/public/*)
list(FILTER tp_ui_sources EXCLUDE REGEX "\\.test\\.ts$")

add_custom_command(
  OUTPUT ${TP_PAGE_TABLE_CPP}
  COMMAND ${CMAKE_COMMAND} -E env TRAWLPELICAN_SERVICE_BASE=${TRAWLPELICAN_SERVICE_BASE}
          ${NPM_PROGRAM} exec --no -- vite build --outDir ${TP_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/tools/pages/make_page_table.mjs ${TP_UI_DIST} ${TP_PAGE_TABLE_CPP}
  WORKING_DIRECTORY ${TP_UI_DIR}
  DEPENDS ${tp_ui_sources}
          ${TP_UI_DIR}/index.html ${TP_UI_DIR}/package.json ${TP_UI_DIR}/package-lock.json
          ${TP_UI_DIR}/vite.config.ts ${TP_UI_DIR}/svelte.config.js ${TP_UI_DIR}/tsconfig.json
          ${PROJECT_SOURCE_DIR}/tools/pages/make_page_table.mjs ${CMAKE_BINARY_DIR}/generated/service_base.txt
  COMMENT "Building the page and its compiled file table"
  VERBATIM)
