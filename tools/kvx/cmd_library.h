// kvx library: the demo library (add, find, page).
#pragma once

namespace CLI {
class App;
}

namespace kvx::tool {

// Adds the "library" subcommand to `app`; when it runs, its exit status goes to `status`.
void AddLibraryCommand(CLI::App& app, const char* argv0, int& status);

}  // namespace kvx::tool
