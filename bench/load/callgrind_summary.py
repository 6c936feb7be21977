#!/usr/bin/env python3
"""Per-request figures from a callgrind profile of N requests (scripts/request-cost).

    callgrind_summary.py PROFILE REQUESTS

Prints instructions and allocator calls per request; the cost of each
component with the C library, C++ library and allocator work it calls charged
to it; the functions with the most instructions of their own; and the places
that ask for memory, seen through the allocation wrappers (operator new,
std::string, fmt's buffers) to the code that wanted it.
"""

import collections
import re
import sys

ALLOCATORS = {"malloc", "calloc", "realloc", "posix_memalign", "aligned_alloc", "memalign"}
FREES = {"free", "cfree"}


def read_profile(path):
    names = {"ob": {}, "fl": {}, "fn": {}}
    kind_of = {"ob": "ob", "cob": "ob", "fl": "fl", "fi": "fl", "fe": "fl", "cfi": "fl", "cfl": "fl",
               "fn": "fn", "cfn": "fn"}
    self_cost = collections.Counter()
    calls = collections.Counter()      # (caller, callee) -> count
    call_cost = collections.Counter()  # (caller, callee) -> inclusive instructions
    object_of = {}
    ob = fn = cob = cfn = None
    pending_calls = None
    position_line = re.compile(r"^(ob|cob|fl|fi|fe|cfi|cfl|fn|cfn)=(?:\((\d+)\))?\s*(.*)$")
    with open(path, encoding="utf-8", errors="replace") as profile:
        for line in profile:
            line = line.rstrip("\n")
            match = position_line.match(line)
            if match:
                key, ident, name = match.groups()
                table = names[kind_of[key]]
                if ident is not None:
                    if name:
                        table[ident] = name
                    name = table.get(ident, name)
                if key == "ob":
                    ob = name
                elif key == "cob":
                    cob = name
                elif key == "fn":
                    fn = name
                    object_of.setdefault(fn, ob)
                    cob = ob
                elif key == "cfn":
                    cfn = name
                    object_of.setdefault(cfn, cob if cob else ob)
                continue
            if line.startswith("calls="):
                pending_calls = int(line.split("=", 1)[1].split()[0])
                continue
            if not line or not (line[0].isdigit() or line[0] in "+-*"):
                continue
            fields = line.split()
            if len(fields) < 2:
                continue
            cost = int(fields[1])
            if pending_calls is not None:
                calls[(fn, cfn)] += pending_calls
                call_cost[(fn, cfn)] += cost
                pending_calls = None
                cob = ob
            else:
                self_cost[fn] += cost
    return self_cost, calls, call_cost, object_of


def short(name, width=110):
    name = re.sub(r"'\d+$", "", name)
    return name if len(name) <= width else name[: width - 3] + "..."


def base_object(path):
    return (path or "?").rsplit("/", 1)[-1]


def component(fn, obj):
    lib = base_object(obj)
    if lib == "?" or lib == "???":
        return "(libc)"  # a PLT stub: whatever it jumps to is charged to its caller
    if fn in ALLOCATORS or fn in FREES or fn.startswith(("_int_malloc", "_int_free", "_int_realloc", "malloc_",
                                                         "tcache", "unlink_chunk", "sysmalloc", "_mid_memalign", "mi_", "je_",
                                                         "_mi_", "arena_", "tcache_")):
        return "allocator"
    if "libcurl" in lib:
        return "curl"
    if "nghttp2" in lib:
        return "nghttp2"
    if "simdjson" in lib or "simdjson" in fn:
        return "simdjson"
    if "libssl" in lib or "libcrypto" in lib:
        return "openssl"
    if "libstdc++" in lib or fn.startswith(("operator new", "operator delete")):
        return "(libstdc++)"
    if lib.startswith(("libc.so", "libc-", "ld-linux", "libm.so")):
        return "(libc)"
    if "mimalloc" in lib or "jemalloc" in lib:
        return "allocator"
    if "boost::beast" in fn:
        return "beast"
    if "boost::asio" in fn:
        return "asio"
    if "spdlog" in lib or "spdlog" in fn or "libfmt" in lib or fn.startswith("fmt::"):
        return "fmt+spdlog"
    if "yaml" in lib:
        return "yaml"
    return "keelgard"


# Work done on behalf of a caller: charged to whoever called it.
NEUTRAL = {"(libc)", "(libstdc++)", "allocator"}


def charge_to_callers(amounts, callers_of, weight, component_of, depth=0):
    """Moves amounts of neutral functions to their callers, pro rata by `weight`."""
    result = collections.Counter()
    for fn, amount in amounts.items():
        if amount == 0:
            continue
        if component_of(fn) not in NEUTRAL or depth > 12 or not callers_of.get(fn):
            result[fn] += amount
            continue
        total = sum(weight[(caller, fn)] for caller in callers_of[fn])
        if total == 0:
            result[fn] += amount
            continue
        share = collections.Counter()
        for caller in callers_of[fn]:
            if caller == fn:
                continue
            share[caller] += amount * weight[(caller, fn)] / total
        result.update(charge_to_callers(share, callers_of, weight, component_of, depth + 1))
    return result


def main():
    path, requests = sys.argv[1], int(sys.argv[2])
    self_cost, calls, call_cost, object_of = read_profile(path)
    component_of = lambda fn: component(fn or "?", object_of.get(fn))
    callers_of = collections.defaultdict(set)
    for caller, callee in calls:
        callers_of[callee].add(caller)

    total = sum(self_cost.values())
    mallocs = sum(count for (caller, callee), count in calls.items()
                  if callee in ALLOCATORS and caller not in ALLOCATORS)
    frees = sum(count for (caller, callee), count in calls.items() if callee in FREES and caller not in FREES)
    print(f"instructions per request: {total / requests:,.0f}")
    print(f"allocator calls per request: {mallocs / requests:.1f} (malloc/calloc/realloc), "
          f"{frees / requests:.1f} free")

    charged = charge_to_callers(self_cost, callers_of, call_cost, component_of)
    by_component = collections.Counter()
    for fn, cost in charged.items():
        by_component[component_of(fn)] += cost
    own_allocator = sum(cost for fn, cost in self_cost.items() if component_of(fn) == "allocator")

    direct_allocs = collections.Counter()
    for (caller, callee), count in calls.items():
        if callee in ALLOCATORS and caller not in ALLOCATORS:
            direct_allocs[caller] += count
    sites = charge_to_callers(direct_allocs, callers_of, calls, component_of)
    allocs_by_component = collections.Counter()
    for fn, count in sites.items():
        allocs_by_component[component_of(fn)] += count

    print(f"\ncomponent (with the libc/libstdc++/allocator work it calls)   instr/req   share  allocs/req")
    for name, cost in by_component.most_common():
        print(f"  {name:58s} {cost / requests:11,.0f} {100 * cost / total:6.1f}% "
              f"{allocs_by_component[name] / requests:10.1f}")
    print(f"  of which in the allocator itself: {own_allocator / requests:,.0f} instr/req "
          f"({100 * own_allocator / total:.1f}%)")

    print("\nfunctions with the most instructions of their own (per request):")
    for fn, cost in self_cost.most_common(25):
        print(f"  {cost / requests:9,.0f}  [{component_of(fn)}] {short(fn)}")

    print("\nwhere memory is asked for (allocator calls per request, through the wrappers):")
    for fn, count in sites.most_common(30):
        print(f"  {count / requests:6.1f}  [{component_of(fn)}] {short(fn)}")


if __name__ == "__main__":
    main()
