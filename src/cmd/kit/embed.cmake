# Embeds the host scripts that the commands place beside the executable
# (src/cmd/kit/scripts/*.sh) into the quarn_cmd library as the generated header
# <cmd/kit/embeddedScripts.h>, rebuilt whenever a script changes. Include this file
# from the root CMakeLists.txt after quarn_cmd is defined:
#   include(src/cmd/kit/embed.cmake)
set(_quarn_script_dir ${CMAKE_CURRENT_LIST_DIR}/scripts)
file(GLOB _quarn_scripts CONFIGURE_DEPENDS ${_quarn_script_dir}/*.sh)
set(_quarn_script_gen_dir ${CMAKE_BINARY_DIR}/generated)
set(_quarn_script_header ${_quarn_script_gen_dir}/cmd/kit/embeddedScripts.h)
add_custom_command(
  OUTPUT ${_quarn_script_header}
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE_DIR=${_quarn_script_dir} -DOUTPUT=${_quarn_script_header}
          -DSUFFIX=.sh -DNAMESPACE=quarn::cmd::embedded
          -P ${CMAKE_SOURCE_DIR}/src/manifest/embedTemplates.cmake
  DEPENDS ${_quarn_scripts} ${CMAKE_SOURCE_DIR}/src/manifest/embedTemplates.cmake
  COMMENT "Embedding host scripts"
  VERBATIM)
target_sources(quarn_cmd PRIVATE ${_quarn_script_header})
target_include_directories(quarn_cmd PRIVATE ${_quarn_script_gen_dir})
