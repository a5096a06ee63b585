#include "gui/tui.h"

#include <sys/stat.h>

namespace quarn::gui {

Style PlaceholderStyle() {
  return Style{}.Fg(colors::DarkGray);
}

InputField& addFieldWithDefault(Form& form, const std::string& label, const std::string& value,
                                const std::string& placeholder,
                                std::function<void(const std::string&)> changed) {
  InputField& f = form.AddInputField(label + ":", value);
  f.SetFieldWidth(0);
  if (!placeholder.empty()) {
    f.SetPlaceholder(placeholder);
    f.SetPlaceholderStyle(PlaceholderStyle());
  }
  f.SetChangedFunc(std::move(changed));
  return f;
}

TextLine& addLabel(Form& form, const std::string& text) {
  return form.AddTextLine(text);
}

void styleLastDropDown(Form& form) {
  auto* d = dynamic_cast<DropDown*>(form.ItemAt(form.ItemCount() - 1));
  if (d == nullptr) return;
  d->SetListStyles(Style{}.Bg(colors::Black), Style{}.Fg(colors::White).Bg(colors::Black),
                   Style{}.Fg(colors::Black).Bg(colors::Green).Bold());
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool LastElementHasExtension(const std::string& path) {
  return BaseName(path).find('.') != std::string::npos;
}

std::string resolveManifestTitleFilename(const std::string& pathArg,
                                         const std::vector<std::string>& manifestPaths,
                                         const std::string& defaultFilename) {
  if (!manifestPaths.empty() && !manifestPaths.front().empty()) return BaseName(manifestPaths.front());
  if (pathArg.empty()) return defaultFilename;
  struct stat st {};
  if (::stat(pathArg.c_str(), &st) != 0) {
    return LastElementHasExtension(pathArg) ? BaseName(pathArg) : defaultFilename;
  }
  if (S_ISDIR(st.st_mode)) return defaultFilename;
  return BaseName(pathArg);
}

}  // namespace quarn::gui
