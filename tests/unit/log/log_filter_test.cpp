/*
 * Feeds filter texts to LogFilter and checks which level a target ends up with. Most cases go
 * through parse_or_info, which answers plain info for a text it can't parse; since a valid text
 * may give info too, a separate test asks parse directly whether the text was refused. The last
 * test resolves the whole table of known targets at once.
 */
#include "log/log_filter.hpp"

#include <gtest/gtest.h>

namespace keelgard::log {
namespace {

using spdlog::level::level_enum;
namespace lvl = spdlog::level;

struct FilterCase {
  std::string_view text;
  std::string_view target;
  level_enum expected;
};

// Holds no state; it exists to tie the parameter type to the suite name that TEST_P and the
// instantiation below share.
class LogFilterLevels : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterLevels, GivesTheTargetItsLevel) {
  const auto& c = GetParam();
  // The filter text is added to the failure message because the generated test names carry only an
  // index.
  EXPECT_EQ(LogFilter::parse_or_info(c.text).level_for(c.target), c.expected) << "filter: " << c.text;
}

// One bad directive discards the whole text: "keelgard::server=loud,trace" gives keelgard::main
// info, although the bare trace alone would have given it trace. A trailing comma, as in "info,",
// is accepted. To cover a target, a prefix must end where a path segment ends, so keelgard::serv
// leaves keelgard::server at the default.
INSTANTIATE_TEST_SUITE_P(
    Grammar, LogFilterLevels,
    ::testing::Values(
        // single level names, any case, blanks ignored
        FilterCase{"trace", "keelgard::server", lvl::trace}, FilterCase{"debug", "keelgard::main", lvl::debug},
        FilterCase{"info", "keelgard::main", lvl::info}, FilterCase{"warn", "keelgard::main", lvl::warn},
        FilterCase{"error", "keelgard::main", lvl::err}, FilterCase{"off", "keelgard::main", lvl::off},
        FilterCase{" DEBUG ", "keelgard::main", lvl::debug},
        // per-target directives with a default
        FilterCase{"keelgard::server=debug,warn", "keelgard::server", lvl::debug},
        FilterCase{"keelgard::server=debug,warn", "keelgard::http", lvl::warn},
        FilterCase{"keelgard::server=trace", "keelgard::main", lvl::info},  // no bare level: info
        // prefixes cover whole path segments only
        FilterCase{"keelgard=debug", "keelgard::pipeline", lvl::debug},
        FilterCase{"keelgard::serv=debug", "keelgard::server", lvl::info},
        // the most specific directive wins, in either order; the last of equals wins
        FilterCase{"keelgard=error,keelgard::llm=trace", "keelgard::llm", lvl::trace},
        FilterCase{"keelgard::llm=trace,keelgard=error", "keelgard::llm", lvl::trace},
        FilterCase{"keelgard::llm=trace,keelgard=error", "keelgard::intent", lvl::err},
        FilterCase{"keelgard::llm=trace,keelgard::llm=warn", "keelgard::llm", lvl::warn},
        FilterCase{"info,", "keelgard::main", lvl::info},
        FilterCase{"debug, keelgard::http = warn", "keelgard::http", lvl::warn},
        // invalid texts fall back to plain info, even when part of them was valid
        FilterCase{"loud", "keelgard::main", lvl::info}, FilterCase{"", "keelgard::main", lvl::info},
        FilterCase{",", "keelgard::main", lvl::info},
        FilterCase{"keelgard::server=loud,trace", "keelgard::main", lvl::info},
        FilterCase{"=debug", "keelgard::main", lvl::info},
        FilterCase{"trace,keelgard::server", "keelgard::main", lvl::info},
        FilterCase{"keelgard server=debug", "keelgard::main", lvl::info},
        FilterCase{"keelgard=debug=trace", "keelgard::main", lvl::info}));

TEST(LogFilter, RejectsInvalidTextsInsteadOfGuessing) {
  // A blank text is refused like an empty one, and a target with nothing after its equals sign is
  // an error, not a request for the default.
  for (std::string_view text : {"loud", "", " ", "keelgard=", "keelgard::server=verbose", "a=b=c"}) {
    EXPECT_FALSE(LogFilter::parse(text).has_value()) << text;
  }
}

TEST(LogFilter, ResolvesEveryTarget) {
  const auto levels = LogFilter::parse_or_info("keelgard::server=debug,error").target_levels();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // The levels stand in the order of kTargetNames, so index i means the same target in both;
    // code that reorders one has to reorder the other.
    EXPECT_EQ(levels[i], kTargetNames[i] == "keelgard::server" ? lvl::debug : lvl::err) << kTargetNames[i];
  }
}

}  // namespace
}  // namespace keelgard::log
