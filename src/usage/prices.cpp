/*
 * Prices a request by taking the first list entry that fits the model and summing four token
 * counts at per-million rates.
 */
#include "usage/prices.hpp"

#include "text/glob.hpp"

namespace keelgard::usage {

const Price* PriceList::find(std::string_view model) const {
  for (const Price& price : prices_) {
    // Order matters: a glob placed before an exact name wins over it.
    if (price.model == model || text::glob_matches(price.model, model)) return &price;
  }
  return nullptr;
}

std::optional<double> PriceList::cost(std::string_view model, const TokenCounts& tokens) const {
  const Price* price = find(model);
  if (!price) return std::nullopt;
  if (!tokens.reported()) return std::nullopt;
  constexpr double kPerToken = 1e-6;
  const auto part = [](const std::optional<std::uint64_t>& count, double per_million) {
    return static_cast<double>(count.value_or(0)) * per_million;
  };
  // With input priced at 3.0 and no cache_read price, 1000 input and 2000 cache_read tokens cost
  // 1e-6 * (3000 + 6000) = 0.009.
  return kPerToken * (part(tokens.input, price->input) + part(tokens.output, price->output) +
                      part(tokens.cache_read, price->cache_read.value_or(price->input)) +
                      part(tokens.cache_write, price->cache_write.value_or(price->input)));
}

}  // namespace keelgard::usage
