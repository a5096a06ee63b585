// The sudo pipe of command lines sent to a host (the rewrite that makes sudo read
// its password on standard input) and the filters of the output that comes back.
#pragma once

#include <functional>
#include <string>

namespace quarn::lib {

// The sudo rewrite: each word "sudo" at the start of a command (at the start of the
// line, after a blank or after one of ; & | ( ), outside quotes and followed by a
// blank, becomes "sudo -S -p ''". `occurrences` counts the rewritten words.
struct SudoRewrite {
  std::string command;
  int occurrences = 0;
};
SudoRewrite RewriteSudoCommand(const std::string& cmd);

// Whether a line is sudo's complaint about its configuration file.
bool IsSudoNoiseLine(const std::string& line);
// The text without its sudo noise lines.
std::string StripSudoNoiseLines(const std::string& text);

// Passes whole lines to `sink` and drops sudo noise lines.
class sudoNoiseFilterWriter {
 public:
  using Sink = std::function<bool(const std::string&)>;  // false: write error
  explicit sudoNoiseFilterWriter(Sink sink) : w_(std::move(sink)) {}
  // Takes `data`; returns false (nothing taken) when the sink failed.
  bool Write(const std::string& data);
  void flush();

 private:
  Sink w_;
  std::string buf_;
};
sudoNoiseFilterWriter NewSudoNoiseFilterWriter(sudoNoiseFilterWriter::Sink sink);

// The text without the notice lines of Podman's docker emulation.
std::string FilterPodmanMessage(const std::string& text);

}  // namespace quarn::lib
