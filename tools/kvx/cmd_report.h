// kvx report: the match report page of a demo.
#pragma once

namespace CLI {
class App;
}

namespace kvx::tool {

// Adds the "report" subcommand to `app`; when it runs, its exit status goes to `status`.
void AddReportCommand(CLI::App& app, const char* argv0, int& status);

}  // namespace kvx::tool
