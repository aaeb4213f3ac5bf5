// The one-line summary of a run's result: the number whose key is written first.

#include "ExperimentTree.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string_view>
#include <unordered_map>

namespace tollin {

namespace {

using Ordered = nlohmann::ordered_json;

// One member name on the way down, with the place of its parent's name; -1 for the top.
struct Step {
    int parent = -1;
    const std::string* key = nullptr;
};

struct Entry {
    int step = 0; // the entry's own name
    const Ordered* value = nullptr;
};

// Integers as written; other numbers in their shortest form that reads back the same, so a
// zero fraction is dropped (3.0 gives 3).
std::string numberText(const Ordered& value)
{
    if (value.is_number_integer())
        return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                          : std::to_string(value.get<std::int64_t>());
    return fmt::format("{}", value.get<double>());
}

} // namespace

std::optional<std::string> ExperimentTree::resultSummary(const Run& run)
{
    if (!run.result)
        return std::nullopt;
    const std::string& text = *run.result;
    const Ordered root = Ordered::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;

    // Members in the order they are written; nested objects are walked without recursion, each
    // in its place among its siblings. Paths are spelled out only for the chosen entry, so a
    // deep result costs no more than its size.
    std::vector<Step> steps;
    std::vector<Entry> entries;
    struct Walk {
        const Ordered* object;
        Ordered::const_iterator next;
        int step;
    };
    std::vector<Walk> stack{{&root, root.begin(), -1}};
    while (!stack.empty()) {
        Walk& walk = stack.back();
        if (walk.next == walk.object->end()) {
            stack.pop_back();
            continue;
        }
        const std::string& key = walk.next.key();
        const Ordered& value = walk.next.value();
        ++walk.next;
        if (!value.is_number() && !value.is_object())
            continue;
        steps.push_back({walk.step, &key});
        const int step = static_cast<int>(steps.size()) - 1;
        if (value.is_number())
            entries.push_back({step, &value});
        else
            stack.push_back({&value, value.begin(), step});
    }
    if (entries.empty())
        return std::nullopt;

    const Entry* chosen = nullptr;
    std::optional<std::size_t> chosenAt;
    std::unordered_map<std::string_view, std::optional<std::size_t>> places;
    for (const Entry& entry : entries) {
        const std::string& key = *steps[entry.step].key;
        auto [place, isNew] = places.try_emplace(key);
        if (isNew) {
            const std::size_t found = text.find("\"" + key + "\"");
            if (found != std::string::npos)
                place->second = found;
        }
        const std::optional<std::size_t> at = place->second;
        if (!chosen || (at && (!chosenAt || *at < *chosenAt))) {
            chosen = &entry;
            chosenAt = at;
        }
    }
    std::vector<const std::string*> names;
    for (int step = chosen->step; step >= 0; step = steps[step].parent)
        names.push_back(steps[step].key);
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += (it == names.rbegin() ? "" : ".") + **it;
    return path + " " + numberText(*chosen->value);
}

} // namespace tollin
