#include "lifecycle/program_chain.hpp"

#include <new>
#include <string>

#include "platform/linux/module_loader.hpp"
#include "platform/linux/terminal_run.hpp"

namespace tokos {

void PrepareProgramChain(Run& run) { TerminalRun::Of(run).GetReadyToHandOver(); }

void ProgramChain(Run& shared_run, std::string_view name, Position at) {
  TerminalRun& run = TerminalRun::Of(shared_run);
  ErrorNumber error = kNoError;
  try {
    const std::string program_name(name.substr(0, 255));
    // The page goes out with the hand-over or the report, in one write: a write to the terminal
    // wakes its reader and the kernel's worker while the checks run. A load that takes a while
    // shows it first.
    LoadResult loaded = LoadModuleFile(CompleteFileName(name), program_name.c_str(),
                                       [&run] { run.GetConsole().Present(); });
    error =
        loaded.error != kNoError ? loaded.error : run.HandOver(loaded.module, program_name.c_str());
  } catch (const std::bad_alloc&) {
    error = kTooBigForMemory;
  }
  run.RunTimeError(error, at);
}

}  // namespace tokos
