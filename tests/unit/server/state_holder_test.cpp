/*
 * Checks how a running server changes its configuration: build_app_state makes a state, alone or
 * from the running one, and StateHolder publishes it to a WorkerStateView. A request keeps the
 * state it began with until it lets go. Reloading has to keep the shared statistics and still
 * refuse what a start would refuse.
 */
#include "server/state_holder.hpp"

#include <gtest/gtest.h>

#include "server/app_state.hpp"
#include "server/state_build.hpp"

namespace keelgard::server {
namespace {

// A null running state builds as at a start; otherwise as at a reload.
std::shared_ptr<const AppState> built(config::Config config, const AppState* running = nullptr) {
  auto state = build_app_state(std::move(config), running);
  EXPECT_TRUE(state) << state.error().diagnostic();
  return std::make_shared<const AppState>(std::move(*state));
}

TEST(StateHolder, WorkerViewTakesAPublishedStateForItsNextRequestAndLetsTheOldOneGo) {
  auto first = built({});
  // A weak pointer watches the first state without keeping it alive.
  const std::weak_ptr<const AppState> first_seen = first;
  const auto holder = std::make_shared<StateHolder>(std::move(first));
  WorkerStateView view(holder);
  auto in_flight = view.current();  // a request under way keeps its own
  EXPECT_EQ(in_flight, holder->current());

  config::Config changed;
  changed.server.upstream_url = "http://127.0.0.1:1/v1";
  holder->publish(built(changed, in_flight.get()));
  // Asking the view again is what moves it to the published state, so this comes before the expiry
  // check.
  EXPECT_EQ(view.current(), holder->current());
  EXPECT_EQ(view.current()->config.server.upstream_url, "http://127.0.0.1:1/v1");
  EXPECT_EQ(in_flight->config.server.upstream_url, config::default_upstream_url());
  EXPECT_FALSE(first_seen.expired());
  in_flight.reset();
  EXPECT_TRUE(first_seen.expired()) << "nothing but the request under way may hold a replaced state";
}

TEST(BuildAppState, ReloadedStateCarriesStatisticsMetricsAndUnchangedGuardRules) {
  const auto running = built({});
  config::Config next;
  next.server.upstream_url = "http://127.0.0.1:1/v1";
  // The comparisons below are of identity: the reloaded state must share these objects, not hold
  // equal copies.
  const auto reloaded = built(next, running.get());
  EXPECT_EQ(reloaded->stats, running->stats);
  EXPECT_EQ(reloaded->metrics, running->metrics);
  ASSERT_TRUE(running->guard_scanner);
  EXPECT_EQ(reloaded->guard_scanner, running->guard_scanner);

  next.guard.rules.push_back({"internal-token", "itk_[a-z0-9]{16}", {}});
  const auto new_rules = built(next, running.get());
  ASSERT_TRUE(new_rules->guard_scanner);
  EXPECT_NE(new_rules->guard_scanner, running->guard_scanner);
  // Disabling wins over the rules still configured and the scanner already running.
  next.guard.enabled = false;
  EXPECT_FALSE(built(next, running.get())->guard_scanner);
}

TEST(BuildAppState, ReloadIsCheckedAsTheStartIs) {
  const auto running = built({});
  config::Config open;
  open.server.bind = "0.0.0.0:8080";
  // The same config goes through both paths, start and reload.
  for (const AppState* state : {static_cast<const AppState*>(nullptr), running.get()}) {
    const auto refused = build_app_state(open, state);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("binding a non-loopback address needs server.client_keys"),
              std::string::npos)
        << refused.error().text();
  }
}

}  // namespace
}  // namespace keelgard::server
