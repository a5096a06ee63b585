# Embeds the manifest templates (src/manifest/templates/*.mustache) into the
# quarn_manifest library as the generated header <manifest/embeddedTemplates.h>,
# rebuilt whenever a template changes. Include this file from the root
# CMakeLists.txt after quarn_manifest is defined:
#   include(src/manifest/embed.cmake)
set(_quarn_tmpl_dir ${CMAKE_CURRENT_LIST_DIR}/templates)
file(GLOB _quarn_tmpls CONFIGURE_DEPENDS ${_quarn_tmpl_dir}/*.mustache)
set(_quarn_tmpl_gen_dir ${CMAKE_BINARY_DIR}/generated)
set(_quarn_tmpl_header ${_quarn_tmpl_gen_dir}/manifest/embeddedTemplates.h)
add_custom_command(
  OUTPUT ${_quarn_tmpl_header}
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE_DIR=${_quarn_tmpl_dir} -DOUTPUT=${_quarn_tmpl_header}
          -P ${CMAKE_CURRENT_LIST_DIR}/embedTemplates.cmake
  DEPENDS ${_quarn_tmpls} ${CMAKE_CURRENT_LIST_DIR}/embedTemplates.cmake
  COMMENT "Embedding manifest templates"
  VERBATIM)
target_sources(quarn_manifest PRIVATE ${_quarn_tmpl_header})
target_include_directories(quarn_manifest PRIVATE ${_quarn_tmpl_gen_dir})
