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
    run.GetConsole().Present();  // opening and checking the module takes a while: show the page
    const std::string program_name(name.substr(0, 255));
    LoadResult loaded = LoadModuleFile(CompleteFileName(name), program_name.c_str());
    error =
        loaded.error != kNoError ? loaded.error : run.HandOver(loaded.module, program_name.c_str());
  } catch (const std::bad_alloc&) {
    error = kTooBigForMemory;
  }
  run.RunTimeError(error, at);
}

}  // namespace tokos
