/*
 * Translates argv into the program's arguments, or into text and an exit status for the caller to
 * act on. Options are bound by reference to local variables, which the parse fills in; the results
 * are copied into the returned arguments only after it succeeds. The library reports help, version
 * and bad input alike by throwing, and the handlers turn each into the same exit structure.
 */
#include "main/command_line.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <sstream>

#include "main/exit_status.hpp"
#include "main/version.hpp"

namespace keelgard::main {
namespace {

constexpr const char* kShortDescription =
    "Local LLM preprocessor - guards the boundary between workspace and remote inference APIs";
constexpr const char* kLongDescription = "Command line arguments";

}  // namespace

std::expected<Args, CommandLineExit> parse_command_line(int argc, const char* const* argv) {
  Args args;
  // The path goes through a string so that the option can bind to it and show its default in the
  // help.
  std::string config = args.config.string();
  std::string log_level;

  CLI::App app(kShortDescription, std::string(kProgramName));
  // -h and --help print different texts, so they are two flags: CLI11's help
  // flag for the short one, its "help all" flag for the long one.
  app.set_help_flag("-h", "Show a short help and exit");
  app.set_help_all_flag("--help", "Show the full help and exit");
  app.set_version_flag("-V,--version", fmt::format("{} {}", kProgramName, kVersion), "Show the version and exit");
  app.add_option("-c,--config", config, "Configuration file path")->type_name("CONFIG")->capture_default_str();
  // The text is not checked here, so full filter expressions pass as well as the single levels the
  // help names.
  auto* log_option = app.add_option("-l,--log-level", log_level, "Log level (trace, debug, info, warn, error)");
  log_option->type_name("LOG_LEVEL");
  app.add_flag("--check-config", args.check_config,
               "Load and validate the configuration, print the result and exit without serving");

  UsageArgs usage;
  std::string usage_config;
  auto* usage_command = app.add_subcommand("usage", "Print what the usage ledger holds and exit");
  usage_command->add_option("--since", usage.since, "From when: 24h, 7d, 30d or a UTC date YYYY-MM-DD")
      ->type_name("SINCE")
      ->capture_default_str();
  // An unknown group fails the parse and ends as a usage error, whereas the --since text is stored
  // unchecked.
  usage_command->add_option("--by", usage.by, "One row per day, model, route, dialect, upstream or profile")
      ->type_name("GROUP")
      ->check(CLI::IsMember({"day", "model", "route", "dialect", "upstream", "profile"}))
      ->capture_default_str();
  usage_command->add_flag("--json", usage.json, "Print one JSON object instead of a table");
  auto* usage_config_option =
      usage_command->add_option("-c,--config", usage_config, "Configuration file that names the ledger");
  usage_config_option->type_name("CONFIG");

  try {
    // Must come after every option is declared, and while the bound variables above are still
    // alive.
    app.parse(argc, argv);
  } catch (const CLI::CallForAllHelp&) {
    // This exception derives from ParseError, so its handler has to stand first. Swapping the
    // description before rendering is what sets the long help apart from the short one.
    app.description(kLongDescription);
    return std::unexpected(CommandLineExit{.status = 0, .out = app.help(), .err = {}});
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    // Writes into the string streams instead of the process's own output. Help and version give 0;
    // the library's various error codes all collapse into the one usage status.
    const int status = app.exit(e, out, err);
    return std::unexpected(CommandLineExit{.status = status == 0 ? 0 : kUsageErrorStatus,
                                           .out = std::move(out).str(),
                                           .err = std::move(err).str()});
  }

  args.config = config;
  // The count tells a given option from an absent one, so that an absent one leaves the choice to
  // the configuration.
  if (log_option->count() > 0) args.log_level = log_level;
  if (usage_command->parsed()) {
    // The sub-command's own -c wins over the one before it: "-c a.yaml usage -c b.yaml" reads
    // b.yaml, while "-c a.yaml usage" reads a.yaml.
    if (usage_config_option->count() > 0) args.config = usage_config;
    args.usage = usage;
  }
  return args;
}

}  // namespace keelgard::main
