// The editor's placeholders and small form helpers: the hints taken from the
// comments of a product's manifest template, the placeholder and drop-down looks,
// the labelled input field and text line that every form builder adds, and the
// file name shown in the editor's title.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/widgets.h"

namespace quarn::gui {

// Hints by dotted key path ("ferrow_server.hosts.address"); list items share one path.
using PlaceholderMap = std::map<std::string, std::string>;

// The terminal's default style with a dark grey (#A9A9A9) foreground.
Style PlaceholderStyle();

// The hints of a manifest template: every "{{...}}" tag is deleted (so every
// branch's comments stay), and each key's comment block (the comment lines
// directly above it), else its line comment, gives the hint of its path through
// CleanComment; the first occurrence of a path wins. A template that does not
// read as YAML once its tags are gone gives no hints.
PlaceholderMap ExtractComments(const std::string& templateText);

// The first line of a comment block that is not blank, a banner ("######"), a
// heading ("THE FOLLOWING", "For information specific", "For authentication
// info") or a commented-out key, without its "#" marks; empty when there is none.
std::string CleanComment(const std::string& comment);

// An input field labelled `label` and ":", showing `value`, the full row wide,
// calling `changed` with the text at every change; it shows `placeholder` in the
// placeholder style while it is empty (nothing when the placeholder is empty).
InputField& AddFieldWithDefault(Form& form, const std::string& label, const std::string& value,
                                const std::string& placeholder,
                                std::function<void(const std::string&)> changed);

// A read-only one-row text; the focus passes over it.
TextLine& AddLabel(Form& form, const std::string& text);

// When the form's last item is a drop-down: its option list black, options white
// on black, the highlighted option black on green and bold.
void StyleLastDropDown(Form& form);

// The file name for the editor's title: the first manifest path's base name when
// there is one; else the default for an empty path argument or a folder; else the
// path argument's base name when it names a file, or when it cannot be looked up
// and its last element has an extension; the default otherwise.
std::string ResolveManifestTitleFilename(const std::string& pathArg,
                                         const std::vector<std::string>& manifestPaths,
                                         const std::string& defaultFilename);

// The last element of a path, after the last "/" or "\".
std::string BaseName(const std::string& path);
// Whether the last element of a path holds a "." (a final "." counts).
bool LastElementHasExtension(const std::string& path);

}  // namespace quarn::gui
