# Embeds the host scripts that the product commands ship (src/cmd/scripts/*.sh)
# into the quarn_cmd library as the generated header <cmd/embeddedScripts.h>,
# rebuilt whenever a script changes. Included from the root CMakeLists.txt after
# quarn_cmd is defined.
set(_quarn_scripts_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB _quarn_scripts CONFIGURE_DEPENDS ${_quarn_scripts_dir}/*.sh)
set(_quarn_scripts_gen_dir ${CMAKE_BINARY_DIR}/generated)
set(_quarn_scripts_header ${_quarn_scripts_gen_dir}/cmd/embeddedScripts.h)
add_custom_command(
  OUTPUT ${_quarn_scripts_header}
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE_DIR=${_quarn_scripts_dir} -DOUTPUT=${_quarn_scripts_header}
          -DSUFFIX=.sh -DNAMESPACE=quarn::cmd::embedded
          -P ${CMAKE_SOURCE_DIR}/src/manifest/embedTemplates.cmake
  DEPENDS ${_quarn_scripts} ${CMAKE_SOURCE_DIR}/src/manifest/embedTemplates.cmake
  COMMENT "Embedding host scripts"
  VERBATIM)
target_sources(quarn_cmd PRIVATE ${_quarn_scripts_header})
target_include_directories(quarn_cmd PRIVATE ${_quarn_scripts_gen_dir})
