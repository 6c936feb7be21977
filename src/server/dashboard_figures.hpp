#pragma once
// The figures the dashboard page shows, as one JSON document: for the last
// hour, day and seven days from the usage ledger (requests per minute local
// and remote, the share kept local, tokens kept local, remote cost and what
// local saved, fallbacks by reason, time to first token by route, the top
// models) and its last 50 requests; without a ledger, the same totals since
// start from the metrics' counters.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "metrics/metrics.hpp"
#include "usage/ledger_reader.hpp"
#include "usage/prices.hpp"

namespace keelgard::server {

// The figures from the ledger, or why it could not be read.
std::expected<std::string, std::string> ledger_figures(const usage::LedgerReader& ledger,
                                                       const usage::PriceList& prices, std::int64_t now_ms);

// The figures since start, for a service without a ledger; `ledger_state`
// ("off: REASON" or "disabled") tells the page why.
std::string counter_figures(const metrics::Metrics& metrics, std::string_view ledger_state, std::int64_t now_ms);

}  // namespace keelgard::server
