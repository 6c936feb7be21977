#pragma once
// One worker's reader state of each dialect (parsers and buffers that grow
// once to the largest body seen), made the first time a route of that dialect
// reads a request. Keyed by the state's type, so no list of dialects is kept
// here: each reader in the registration table asks for its own.

#include <memory>
#include <typeinfo>
#include <vector>

namespace keelgard::server {

class DialectReaders {
 public:
  template <class State>
  State& of() {
    for (const Slot& slot : slots_) {
      if (*slot.type == typeid(State)) return *static_cast<State*>(slot.state.get());
    }
    Owned state(new State(), [](void* made) { delete static_cast<State*>(made); });
    State& made = *static_cast<State*>(state.get());
    slots_.push_back({&typeid(State), std::move(state)});
    return made;
  }

  // Lets every state go: an idle worker gives its buffers back.
  void clear() { slots_.clear(); }

 private:
  using Owned = std::unique_ptr<void, void (*)(void*)>;
  struct Slot {
    const std::type_info* type;
    Owned state;
  };
  std::vector<Slot> slots_;  // one per dialect that has read a request here
};

}  // namespace keelgard::server
