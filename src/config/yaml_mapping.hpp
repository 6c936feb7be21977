#pragma once
// The entries of a YAML mapping as a record reader sees them: the keys
// written in it, followed by the keys its merge keys ("<<") bring in.

#include <yaml-cpp/node/node.h>

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace keelgard::config {

struct MappingEntry {
  std::string key;  // empty for keys that are not scalars (never a record key)
  YAML::Node key_node;
  YAML::Node value;
};

struct MergeError {
  std::string message;
  YAML::Node at;  // the node whose position the error reports
};

// Keys written in the mapping come first, in file order, duplicates kept so
// the reader can reject them. Then come the keys of the merged mappings that
// the mapping does not write itself: a "<<" value is a mapping or a list of
// mappings, and an earlier mapping in the list wins over a later one. Merged
// mappings may merge in turn. `budget` bounds the entries reached through
// merges, so a small file of nested merge lists cannot make loading take
// exponential time.
std::expected<std::vector<MappingEntry>, MergeError> mapping_entries(const YAML::Node& mapping, std::size_t& budget);

inline constexpr std::size_t kMergeBudget = 20'000;

}  // namespace keelgard::config
