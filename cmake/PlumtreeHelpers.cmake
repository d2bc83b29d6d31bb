# Adds each listed folder that has a CMakeLists.txt.
function(plumtree_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Adds every direct child folder of the current folder that has a CMakeLists.txt.
function(plumtree_add_child_dirs)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Declares a filter library: a shared module that scripts/setup registers.
function(plumtree_filter_library target)
  set_property(GLOBAL APPEND PROPERTY PLUMTREE_FILTER_LIBS ${target})
endfunction()

# build/filter-libraries.txt: one registered library path per line.
function(plumtree_write_filter_list)
  get_property(libs GLOBAL PROPERTY PLUMTREE_FILTER_LIBS)
  set(content "")
  foreach(lib IN LISTS libs)
    string(APPEND content "$<TARGET_FILE:${lib}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/filter-libraries.txt CONTENT "${content}")
endfunction()

# plumtree_fuzz_target(name SOURCES a.cpp ... LIBS lib ...): a libFuzzer
# target, built only in the fuzz build (PLUMTREE_FUZZ=ON, clang).
# Seed inputs may live in a folder "corpus" beside its CMakeLists.txt.
function(plumtree_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT PLUMTREE_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -g -O1)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds "${CMAKE_CURRENT_SOURCE_DIR}/corpus\n")
  endif()
  add_dependencies(fuzz_targets ${name})
endfunction()
