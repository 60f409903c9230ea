# What the cross build takes from the build machine's Debian packages instead of find_package:
# the packages are built for Linux, but their sources and header-only parts serve any target.

# GoogleTest and GoogleMock from Debian's sources, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# Header-only libraries. Their Debian CMake configs add -isystem /usr/include, which would put the
# build machine's C library headers before the cross compiler's, so only their own folders are
# offered, each through a folder of its own in the build tree.
set(host_headers "${CMAKE_BINARY_DIR}/host-headers")
foreach(pair "CLI11:CLI" "nlohmann_json:nlohmann")
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 folder)
  if(NOT EXISTS "/usr/include/${folder}")
    message(FATAL_ERROR "/usr/include/${folder} is missing: install Debian's headers for ${name}")
  endif()
  file(MAKE_DIRECTORY "${host_headers}/${name}")
  file(CREATE_LINK "/usr/include/${folder}" "${host_headers}/${name}/${folder}" SYMBOLIC)
  add_library(${name}::${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name}::${name} SYSTEM INTERFACE "${host_headers}/${name}")
endforeach()
set(CLI11_FOUND TRUE)
set(nlohmann_json_FOUND TRUE)
