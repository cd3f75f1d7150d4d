# The desktop program's build-time data: the front end's build output embedded into the core as
# Brotli streams (one generated assembler file with an .incbin per asset and the index), and the
# version file beside the executable that a running instance compares its own version with.
find_program(TORVELLE_BROTLI brotli REQUIRED)

set(TORVELLE_UI_DIST "${CMAKE_SOURCE_DIR}/ui/dist")
set(TORVELLE_UI_FALLBACK "${CMAKE_SOURCE_DIR}/src/app/fallback_index.html")
file(GLOB_RECURSE TORVELLE_UI_FILES CONFIGURE_DEPENDS "${TORVELLE_UI_DIST}/*")
# A glob inside a folder that does not exist yet is not re-checked; watching ui/ itself notices
# when the front end's first build creates ui/dist.
file(GLOB TORVELLE_UI_TOP LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/ui/*")
set(TORVELLE_ASSETS_OUT "${CMAKE_BINARY_DIR}/generated/assets")

add_custom_command(
  OUTPUT "${TORVELLE_ASSETS_OUT}/assets.S"
  COMMAND "${CMAKE_COMMAND}"
    "-DDIST=${TORVELLE_UI_DIST}" "-DFALLBACK=${TORVELLE_UI_FALLBACK}"
    "-DOUT=${TORVELLE_ASSETS_OUT}" "-DBROTLI=${TORVELLE_BROTLI}"
    -P "${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake"
  DEPENDS ${TORVELLE_UI_FILES} "${TORVELLE_UI_FALLBACK}" "${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake"
  COMMENT "Compressing and embedding the front end"
  VERBATIM)
target_sources(torvelle_core PRIVATE "${TORVELLE_ASSETS_OUT}/assets.S")

file(WRITE "${CMAKE_BINARY_DIR}/torvelle.version.tmp" "${PROJECT_VERSION}\n")
configure_file("${CMAKE_BINARY_DIR}/torvelle.version.tmp" "${CMAKE_BINARY_DIR}/torvelle.version" COPYONLY)
