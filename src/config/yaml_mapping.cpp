/*
 * Flattens a YAML mapping and its merge keys into one list of entries. `collect` gathers what a
 * mapping writes itself, then hands each merge value to `merge_from`, which calls `collect` on the
 * merged mapping and adds the keys not yet present. One budget, passed by reference, is spent
 * across the whole recursion.
 */
#include "config/yaml_mapping.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>

namespace keelgard::config {
namespace {

// yaml-cpp tags a quoted scalar "!", so a quoted "<<" stays an ordinary key.
bool is_merge_key(const YAML::Node& key) { return key.IsScalar() && key.Tag() != "!" && key.Scalar() == "<<"; }

bool has_key(const std::vector<MappingEntry>& entries, const std::string& key) {
  return std::any_of(entries.begin(), entries.end(), [&](const MappingEntry& e) { return e.key == key; });
}

std::expected<std::vector<MappingEntry>, MergeError> collect(const YAML::Node& mapping, std::size_t& budget,
                                                             bool merged);

std::expected<void, MergeError> merge_from(const YAML::Node& source, std::vector<MappingEntry>& entries,
                                           std::size_t& budget) {
  if (!source.IsMap()) {
    return std::unexpected(MergeError{"invalid merge: expected a mapping or a list of mappings", source});
  }
  auto merged = collect(source, budget, true);
  if (!merged) return std::unexpected(std::move(merged.error()));
  // What is already in the list wins: a mapping with a: 1 that merges {a: 2, b: 3} ends with a: 1,
  // b: 3.
  for (auto& entry : *merged) {
    // Non-scalar keys are never record keys; keep them out of the way.
    if (entry.key.empty() || has_key(entries, entry.key)) continue;
    entries.push_back(std::move(entry));
  }
  return {};
}

// Only entries reached through merges count against the budget: those are
// the ones a small file can multiply.
std::expected<std::vector<MappingEntry>, MergeError> collect(const YAML::Node& mapping, std::size_t& budget,
                                                             bool merged) {
  std::vector<MappingEntry> entries;
  std::vector<YAML::Node> merges;
  for (auto it = mapping.begin(); it != mapping.end(); ++it) {
    if (merged) {
      // Each merged entry costs one, including those later dropped as repeats.
      if (budget == 0) return std::unexpected(MergeError{"merge keys expand beyond the supported size", mapping});
      --budget;
    }
    if (is_merge_key(it->first)) {
      merges.push_back(it->second);
      continue;
    }
    entries.push_back(MappingEntry{it->first.IsScalar() ? it->first.Scalar() : std::string(), it->first, it->second});
  }
  // Merges wait until the mapping's own keys are all in, so a "<<" written first cannot override
  // them.
  for (const YAML::Node& merge : merges) {
    if (merge.IsSequence()) {
      for (const YAML::Node& source : merge) {
        if (auto merged = merge_from(source, entries, budget); !merged) return std::unexpected(merged.error());
      }
    } else if (auto merged = merge_from(merge, entries, budget); !merged) {
      return std::unexpected(merged.error());
    }
  }
  return entries;
}

}  // namespace

std::expected<std::vector<MappingEntry>, MergeError> mapping_entries(const YAML::Node& mapping, std::size_t& budget) {
  return collect(mapping, budget, false);
}

}  // namespace keelgard::config
