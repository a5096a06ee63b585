/*
 * Builds the command groups of the quarn root and the root itself; each group is created lazily by
 * a factory, and only the Ferrow factory takes the caller's `attachFerrow` hook.
 */
#include "cmd/groups.h"

#include "cmd/dovrel/dovrel.h"
#include "cmd/ferrow/ferrow.h"
#include "cmd/orvalt/orvalt.h"
#include "cmd/pelmar/pelmar.h"
#include "cmd/sarnex/sarnex.h"

namespace quarn::cmd {

std::vector<GroupFactory> Groups(const Attach& attachFerrow) {
  // The Ferrow lambda captures `attachFerrow` by value, so the factories stay usable after the
  // caller's argument is gone.
  return {
      [attachFerrow] { return NewFerrowCommand(attachFerrow); },
      [] { return orvalt::NewOrvaltCommand(); },
      [] { return sarnex::NewSarnexCommand(); },
      [] { return pelmar::NewPelmarCommand(); },
      [] { return dovrel::NewDovrelCommand(); },
  };
}

std::unique_ptr<Command> NewQuarnCommand(const Attach& attachFerrow) {
  return NewRootCommand(Groups(attachFerrow));
}

}  // namespace quarn::cmd
