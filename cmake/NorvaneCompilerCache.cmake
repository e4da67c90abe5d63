# Compiles go through ccache when it is installed. Paths are made relative to the source root and
# the build folder is left out of the hash, so a fresh clone in another folder (CI) reuses objects
# that an earlier build of the same sources left in the cache.
option(NORVANE_CCACHE "Compile through ccache when it is available" ON)
if(NORVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(NORVANE_CCACHE_PROGRAM ccache)
  if(NORVANE_CCACHE_PROGRAM)
    set(_norvane_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${NORVANE_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_norvane_launcher})
    set(CMAKE_C_COMPILER_LAUNCHER ${_norvane_launcher})
  endif()
endif()
