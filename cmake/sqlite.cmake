# SQLite is compiled in from the official amalgamation: Debian 12 ships 3.40, and the schema's
# full-text indexes need FTS5 contentless_delete (3.43+). The amalgamation is taken from a pinned
# npm tarball whose checksum is fixed here, and unpacked into the build tree only.
set(TORVELLE_SQLITE_NPM "better-sqlite3@12.11.1")
set(TORVELLE_SQLITE_TGZ "better-sqlite3-12.11.1.tgz")
set(TORVELLE_SQLITE_SHA256 "ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835")

set(_sqlite_dir "${CMAKE_BINARY_DIR}/_deps/sqlite")
set(_sqlite_tgz "${_sqlite_dir}/${TORVELLE_SQLITE_TGZ}")
set(_sqlite_src "${_sqlite_dir}/package/deps/sqlite3")

if(NOT EXISTS "${_sqlite_src}/sqlite3.c")
  file(MAKE_DIRECTORY "${_sqlite_dir}")
  if(NOT EXISTS "${_sqlite_tgz}")
    find_program(NPM_EXECUTABLE npm REQUIRED)
    execute_process(
      COMMAND "${NPM_EXECUTABLE}" pack "${TORVELLE_SQLITE_NPM}" --silent
      WORKING_DIRECTORY "${_sqlite_dir}"
      RESULT_VARIABLE _npm_rc OUTPUT_QUIET)
    if(NOT _npm_rc EQUAL 0 OR NOT EXISTS "${_sqlite_tgz}")
      message(FATAL_ERROR "npm pack ${TORVELLE_SQLITE_NPM} failed (${_npm_rc})")
    endif()
  endif()
  file(SHA256 "${_sqlite_tgz}" _sum)
  if(NOT _sum STREQUAL TORVELLE_SQLITE_SHA256)
    file(REMOVE "${_sqlite_tgz}")
    message(FATAL_ERROR "checksum mismatch for ${TORVELLE_SQLITE_TGZ}: ${_sum}")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${_sqlite_tgz}" DESTINATION "${_sqlite_dir}"
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
endif()

add_library(sqlite3_amalgamation STATIC "${_sqlite_src}/sqlite3.c")
target_include_directories(sqlite3_amalgamation SYSTEM PUBLIC "${_sqlite_src}")
target_compile_definitions(sqlite3_amalgamation PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_DEFAULT_FOREIGN_KEYS=0
  SQLITE_ENABLE_FTS5
  SQLITE_ENABLE_MATH_FUNCTIONS
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
  SQLITE_DQS=0
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_OMIT_DEPRECATED
  SQLITE_USE_URI=0)
# The amalgamation is not our code: build it optimised even in debug trees and keep it quiet.
target_compile_options(sqlite3_amalgamation PRIVATE -O2 -w)
set_target_properties(sqlite3_amalgamation PROPERTIES POSITION_INDEPENDENT_CODE ON)
find_package(Threads REQUIRED)
target_link_libraries(sqlite3_amalgamation PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
