// kvx verify: plays a demo through the replayer engine to a scripted watcher.
#pragma once

namespace CLI {
class App;
}

namespace kvx::tool {

// Adds the "verify" subcommand to `app`; when it runs, its exit status goes to `status`.
void AddVerifyCommand(CLI::App& app, int& status);

}  // namespace kvx::tool
