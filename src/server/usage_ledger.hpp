#pragma once
// Opening the usage ledger for the service: on at the configured (or the
// default) path, or off with one error line and the reason /stats shows;
// the writer's drops and failed writes become log lines, each kind at most
// once a minute.

#include <memory>

#include "config/config.hpp"
#include "metrics/metrics.hpp"
#include "server/dashboard_feed.hpp"
#include "usage/prices.hpp"
#include "usage/usage_recorder.hpp"

namespace keelgard::server {

// Null when the configuration turns the ledger off.
std::shared_ptr<usage::UsageRecorder> open_usage_ledger(const config::UsageConfig& settings);

usage::PriceList price_list(const config::UsageConfig& settings);

// The dashboard's figures: from the ledger while it is on, else from the
// counters since start.
std::shared_ptr<DashboardFeed> dashboard_feed(const config::UsageConfig& settings,
                                              std::shared_ptr<usage::UsageRecorder> ledger,
                                              std::shared_ptr<const metrics::Metrics> metrics);

}  // namespace keelgard::server
