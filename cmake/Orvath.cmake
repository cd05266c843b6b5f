# Build helpers shared by every folder.
#
# Layout of the build output (ORV_OUT): the program, the deliverables and the platform libraries
# side by side, the vendor stand-ins in ORV_OUT/dlls. Everything finds its neighbours through
# RPATH $ORIGIN, so the output folder runs as it is.

set(ORV_OUT ${CMAKE_BINARY_DIR}/out)
set(ORV_DLLS ${ORV_OUT}/dlls)
file(MAKE_DIRECTORY ${ORV_DLLS})

set(CMAKE_BUILD_RPATH "$ORIGIN;$ORIGIN/..")
set(CMAKE_INSTALL_RPATH "$ORIGIN;$ORIGIN/..")

function(_orv_output target dir)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    RUNTIME_OUTPUT_DIRECTORY ${dir})
endfunction()

# A platform layer: an ordinary shared C++ library exporting its classes; public headers in
# <folder>/include.
function(orv_platform_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
  _orv_output(${name} ${ORV_OUT})
endfunction()

# Settings shared by deliverables and stand-ins: no lib prefix, only the marked exports visible,
# own symbols bound inside the library (-Bsymbolic) so a same-named export of another library
# never replaces them.
function(_orv_hidden_library name dir)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  # Unresolved symbols are link errors (sanitizer builds link the shared sanitizer run-time).
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  _orv_output(${name} ${dir})
endfunction()

# A deliverable library (Sevrik, Halcomb, ...), beside the program, with the shared records.
function(orv_deliverable name)
  _orv_hidden_library(${name} ${ORV_OUT} ${ARGN})
  target_link_libraries(${name} PRIVATE orv_records)
endfunction()

# A vendor stand-in, in dlls/ below the program (OUTPUT_NAME gives the file name, e.g. canlib32).
function(orv_standin name)
  _orv_hidden_library(${name} ${ORV_DLLS} ${ARGN})
endfunction()

# A GoogleTest executable. Tests run in the output folder and get the shared test main, which
# puts the process on the virtual clock and installs the test hooks. ctest runs each executable
# whole; ORV_TEST_CASES=ON gives one ctest entry per test case instead.
function(orv_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE orv_testsupport ${A_LIBS} GTest::gtest GTest::gmock)
  _orv_output(${name} ${ORV_OUT}/tests)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN;$ORIGIN/..")
  if(ORV_TEST_CASES)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${ORV_OUT}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60)
  else()
    # One ctest entry per executable: a process per test case costs more in start-up (sanitizer
    # run-time, Qt) than most cases take to run.
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${ORV_OUT})
  endif()
endfunction()

# Real-world sample files made by others live beside the project, never inside it.
get_filename_component(ORV_CORPUS_DIR ${CMAKE_SOURCE_DIR}/../shared/corpus ABSOLUTE)
if(NOT EXISTS ${ORV_CORPUS_DIR} AND EXISTS /work/shared/corpus)
  set(ORV_CORPUS_DIR /work/shared/corpus)
endif()

# One unit folder of the program: a static library orv_app_<folder> from the folder's *.cpp,
# with the folder itself on the include path (includes are written from app/, e.g.
# "viewer/recording/dvUtils.h").
function(orv_app_library folder)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  string(REPLACE "/" "_" lib orv_app_${folder})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${lib} STATIC ${srcs})
  target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR}/app)
  target_link_libraries(${lib} PUBLIC win orv_records ${A_LIBS})
endfunction()

# Sources compiled on their own in a unity build: those whose file-local names collide with a
# neighbour's, and readers whose inner loops the compiler stops inlining in a large unit. Paths
# relative to the calling folder.
function(orv_unity_exclude)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
