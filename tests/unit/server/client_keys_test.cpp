/*
 * Checks how a table of client keys finds the name behind a request's headers and how it counts
 * requests under that name. The count goes up inside match(), even on a const table, and
 * for_each_count() reads it back. A table built with a pointer to an earlier one shares counts
 * with it by name, so requests matched on either table show up in the newer one.
 */
#include "server/client_keys.hpp"

#include <gtest/gtest.h>

namespace keelgard::server {
namespace {

http::Headers headers(std::initializer_list<std::pair<const char*, const char*>> fields) {
  http::Headers out;
  for (const auto& [name, value] : fields) out.add(name, value);
  return out;
}

TEST(ClientKeyTable, MatchesEitherHeaderFormAndNamesTheKey) {
  // The scheme word matches in either case, but the key must match in full: a longer or a shorter
  // text fails. A wrong bearer key does not end the search, since x-api-key is still tried.
  const ClientKeyTable table({{"zed", "kg-zed", {}}, {"alice", "kg-alice", {}}, {"later", {}, "UNREAD_VARIABLE"}});
  struct Case {
    http::Headers headers;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {headers({{"authorization", "Bearer kg-alice"}}), "alice"},
      {headers({{"authorization", "bearer kg-zed"}}), "zed"},
      {headers({{"x-api-key", "kg-zed"}}), "zed"},
      {headers({{"authorization", "Bearer kg-wrong"}, {"x-api-key", "kg-alice"}}), "alice"},
      {headers({{"authorization", "kg-alice"}}), std::nullopt},
      {headers({{"authorization", "Basic kg-alice"}}), std::nullopt},
      {headers({{"authorization", "Bearer kg-alice-and-more"}}), std::nullopt},
      {headers({{"authorization", "Bearer kg-alic"}}), std::nullopt},
      {headers({{"x-api-key", ""}}), std::nullopt},
      {headers({}), std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& h : c.headers) shown += h.name + ": " + h.value + "; ";
    EXPECT_EQ(table.match(c.headers), c.name) << shown;
  }
}

TEST(ClientKeyTable, CountsRequestsPerNameInNameOrder) {
  // zed is given before alice, so the expected text, with alice first, shows that the counts come
  // out sorted by name.
  const ClientKeyTable table({{"zed", "kg-zed", {}}, {"alice", "kg-alice", {}}});
  (void)table.match(headers({{"x-api-key", "kg-zed"}}));
  (void)table.match(headers({{"x-api-key", "kg-zed"}}));
  (void)table.match(headers({{"x-api-key", "kg-nobody"}}));
  std::string counts;
  table.for_each_count([&](std::string_view name, std::uint64_t n) {
    counts += std::string(name) + "=" + std::to_string(n) + " ";
  });
  // A key that matches nothing is counted nowhere, and a name without requests is still listed,
  // with 0.
  EXPECT_EQ(counts, "alice=0 zed=2 ");
}

// Writes each name as "name=count" with a space after it, the last one included, so expected texts
// end in a space.
std::string counts_of(const ClientKeyTable& table) {
  std::string counts;
  table.for_each_count([&](std::string_view name, std::uint64_t n) {
    counts += std::string(name) + "=" + std::to_string(n) + " ";
  });
  return counts;
}

TEST(ClientKeyTable, TableOfAReloadCountsOnByNameWithTheOneItReplaces) {
  const ClientKeyTable before({{"zed", "kg-zed", {}}, {"alice", "kg-alice", {}}});
  (void)before.match(headers({{"x-api-key", "kg-zed"}}));
  // zed's key changes, alice goes, bob comes.
  const ClientKeyTable after({{"zed", "kg-zed-2", {}}, {"bob", "kg-bob", {}}}, &before);
  (void)after.match(headers({{"x-api-key", "kg-zed-2"}}));
  (void)after.match(headers({{"x-api-key", "kg-zed"}}));  // the old key no longer passes
  // A request still under way on the replaced table counts where the new one reads.
  (void)before.match(headers({{"x-api-key", "kg-zed"}}));
  // zed reaches 3 from one match before the reload, one with the new key and one more on the
  // replaced table. The old key adds nothing on the new table. alice is not listed, because the
  // new table has no entry for her.
  EXPECT_EQ(counts_of(after), "bob=0 zed=3 ");
}

TEST(ClientKeyTable, KeysWithoutAValueAreLeftOut) {
  EXPECT_TRUE(ClientKeyTable({{"later", {}, "UNREAD_VARIABLE"}}).empty());
  EXPECT_TRUE(ClientKeyTable({}).empty());
}

}  // namespace
}  // namespace keelgard::server
