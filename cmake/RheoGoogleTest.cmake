# GoogleTest and GoogleMock for the tests (targets GTest::gtest, GTest::gtest_main, GTest::gmock).
# Native builds use the installed libraries (libgtest-dev, libgmock-dev). Those are built for the
# build machine only, so cross builds compile the sources of Debian's googletest package with the
# cross compiler, as part of the build; nothing is downloaded. Sets RHEO_GOOGLETEST_FOUND and
# RHEO_GOOGLETEST_PACKAGES (what to install when it is not found); never stops the configure.
option(RHEO_GOOGLETEST_FROM_SOURCE "build GoogleTest from RHEO_GOOGLETEST_SOURCE_DIR"
  ${CMAKE_CROSSCOMPILING})
set(RHEO_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")

if(RHEO_GOOGLETEST_FROM_SOURCE)
  set(RHEO_GOOGLETEST_PACKAGES googletest)
  if(NOT EXISTS ${RHEO_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    set(RHEO_GOOGLETEST_FOUND FALSE)
    return()
  endif()
  # Test framework only: none of it is installed with the library.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${RHEO_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest
    EXCLUDE_FROM_ALL SYSTEM)
  # GCC 12 reports a false -Wrestrict in gtest.cc's string handling for 32-bit ARM.
  target_compile_options(gtest PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  set(RHEO_GOOGLETEST_FOUND TRUE)
else()
  set(RHEO_GOOGLETEST_PACKAGES "libgtest-dev libgmock-dev")
  find_package(GTest QUIET)
  # GoogleMock comes in its own package; the tests need both.
  if(GTest_FOUND AND TARGET GTest::gmock)
    set(RHEO_GOOGLETEST_FOUND TRUE)
  else()
    set(RHEO_GOOGLETEST_FOUND FALSE)
  endif()
endif()
