# rheo_optional_part(NAME FOUND INSTALL): the one way an optional part of the build says whether
# it is built. NAME is what a reader calls it ("tests", "benchmarks", "Python module"), FOUND a
# true or false value (what it needs was found), INSTALL the Debian packages that give it. Prints
# one line at configure and records the part in the global property RHEO_MISSING_PARTS
# ("NAME: apt-get install INSTALL") when it is left out, so a build target that needs the part can
# name the command. The caller adds the part only when FOUND is true.
function(rheo_optional_part name found install)
  if(found)
    message(STATUS "rheo: ${name}: built")
  else()
    message(STATUS "rheo: ${name}: not built (to build: apt-get install ${install})")
    set_property(GLOBAL APPEND PROPERTY RHEO_MISSING_PARTS "${name}: apt-get install ${install}")
  endif()
endfunction()
