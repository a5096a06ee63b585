// Manifest templates: the embedded template texts, the rendering through the
// mustache engine (HTML escaping off) and the value helpers that a product's view
// model applies to every inserted value (`default`, `quote`, `trim` and the
// YAML-safe writer).
//
// Templates are logic-less: the view model decides every condition and hands the
// template ready-to-insert texts. Every value goes through YamlValue (or YamlQuote
// where the layout wants double quotes), so that a value reads back exactly as it
// was given. Comments stay plain "#" lines of the template text; a comment block
// is opened by a section tag at the start of its first line and closed by the
// closing tag at the start of the key line it explains, so that deleting every
// "{{...}}" from the template leaves each comment block directly above its key.
#pragma once

#include <string>

#include <kainjow/mustache.hpp>

#include "common/error.h"

namespace quarn::manifest {

using TemplateData = kainjow::mustache::data;

// A value as YAML writes it on a "key: value" line: plain when it reads back
// identically and passes the line pre-check, double-quoted with escapes otherwise
// (": " or " #" inside, a leading or trailing blank, a leading quote or one of
// [ ] { } & * ! % @ | > # ` , ?, the words null, ~, true and false in their YAML
// spellings, a line break or another control character). The empty text stays
// empty (a null value, read back as empty).
std::string YamlValue(const std::string& value);

// A value in double quotes with YAML escapes (\" \\ \n \t \r \xNN), always.
std::string YamlQuote(const std::string& value);

// The template function `default`: `fallback` when `value` is empty.
std::string DefaultValue(const std::string& value, const std::string& fallback);

// The template function `trim`: white space removed at both ends.
std::string TrimValue(const std::string& value);

// Renders `templateText` with `view`. Blanks at the end of a rendered line are
// removed (a value never ends in a blank unquoted). Errors: "failed to parse
// template: %w", "failed to execute template: %w".
Result<std::string> RenderTemplate(const std::string& templateText, const TemplateData& view);

// The text of an embedded template ("fr_manifest.yml"); empty when the build did
// not embed it (see src/manifest/embed.cmake).
std::string EmbeddedTemplate(const std::string& name);

}  // namespace quarn::manifest
