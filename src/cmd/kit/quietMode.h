// The notice a command writes into the main log when it runs in quiet mode.
#pragma once

namespace quarn::cmd {

// The main-log notice of a run in quiet mode.
inline constexpr const char* QuietModeNotice =
    "Quiet mode: Interactive ssh password prompts are disabled. If public key authentication is enabled and "
    "fails, it will attempt to use any password specified in the manifest file; if none is available, it "
    "will fail silently without prompting for a password. ";

}  // namespace quarn::cmd
