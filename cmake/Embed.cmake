# korvane_embed(<name> DIR <folder> NAMESPACE <c++ namespace> FUNCTION <function>)
#
# Compiles every file under <folder> into the static library korvane_<name>,
# which defines `const korvane::embed::FileSet& <namespace>::<function>()`.
# Paths in the set start with the folder's own name ("templates/a/b.html").
# The header declaring the function is written by hand beside the folder.
# Editing, adding or removing a file regenerates the table at build time.
set(KORVANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

function(korvane_embed name)
  cmake_parse_arguments(ARG "" "DIR;NAMESPACE;FUNCTION" "" ${ARGN})
  get_filename_component(dir ${ARG_DIR} ABSOLUTE)
  get_filename_component(parent ${dir} DIRECTORY)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dir}/*)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}_embedded.cpp)
  # A removed file leaves every dependency older than the table; the list's
  # hash in the command line makes the build generator rerun it then.
  string(SHA1 listing "${files}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DBASE=${parent} -DDIR=${dir} -DOUTPUT=${output}
            -DNAMESPACE=${ARG_NAMESPACE} -DFUNCTION=${ARG_FUNCTION} -DLISTING=${listing} -P ${KORVANE_EMBED_SCRIPT}
    DEPENDS ${files} ${KORVANE_EMBED_SCRIPT}
    COMMENT "Embedding ${ARG_DIR}"
    VERBATIM)
  korvane_library(${name} SOURCES ${output} DEPS korvane_embed)
endfunction()
