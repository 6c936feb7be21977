#pragma once
// What tokens cost: prices per model, found by exact name or glob, and the
// cost of one request's tokens. No price, or no token count, is no cost:
// never a guess.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usage/token_counts.hpp"

namespace keelgard::usage {

// US dollars per million tokens. Cache tokens without a price of their own
// are priced as input tokens.
struct Price {
  std::string model;  // an exact name, or a glob with '*' and '?'
  double input = 0.0;
  double output = 0.0;
  std::optional<double> cache_read;
  std::optional<double> cache_write;
};

class PriceList {
 public:
  PriceList() = default;
  explicit PriceList(std::vector<Price> prices) : prices_(std::move(prices)) {}

  // The first entry that names or matches `model`.
  const Price* find(std::string_view model) const;
  // Nothing when the model has no price or the request reported no tokens.
  std::optional<double> cost(std::string_view model, const TokenCounts& tokens) const;
  bool empty() const { return prices_.empty(); }

 private:
  std::vector<Price> prices_;
};

}  // namespace keelgard::usage
