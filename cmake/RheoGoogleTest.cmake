# GoogleTest and GoogleMock for the tests (targets GTest::gtest, GTest::gtest_main, GTest::gmock).
# Native builds use the installed libraries (libgtest-dev, libgmock-dev). Those are built for the
# build machine only, so cross builds compile the sources of Debian's googletest package with the
# cross compiler, as part of the build; nothing is downloaded.
option(RHEO_GOOGLETEST_FROM_SOURCE "build GoogleTest from RHEO_GOOGLETEST_SOURCE_DIR"
  ${CMAKE_CROSSCOMPILING})
set(RHEO_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")

if(RHEO_GOOGLETEST_FROM_SOURCE)
  if(NOT EXISTS ${RHEO_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "no GoogleTest sources in ${RHEO_GOOGLETEST_SOURCE_DIR} "
      "(Debian: apt-get install googletest)")
  endif()
  # Test framework only: none of it is installed with the library.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${RHEO_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest
    EXCLUDE_FROM_ALL SYSTEM)
  # GCC 12 reports a false -Wrestrict in gtest.cc's string handling for 32-bit ARM.
  target_compile_options(gtest PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
else()
  find_package(GTest REQUIRED)
endif()
