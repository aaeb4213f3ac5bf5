// The one-line summary of a run's result: the number whose key is written first.

#include "ExperimentTree.h"
#include "UTF8.h"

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
    std::string key;
};

struct Entry {
    int step = 0;     // the entry's own name
    std::string text; // the number as it is shown
};

// The numbers of the members reached through objects alone, in the order they are written.
// Events come from the parser one by one, so a result nested deeper than any call stack would
// allow costs no recursion; paths are spelled out only for the chosen entry.
class NumberWalk : public nlohmann::json_sax<Ordered> {
public:
    // `beyond`: the numbers replaced by stand-ins before parsing, by their place among all
    // numbers; each is shown as written.
    explicit NumberWalk(const std::vector<std::pair<std::size_t, std::string>>& beyond)
        : m_beyond(beyond)
    {}

    std::vector<Step> steps;
    std::vector<Entry> entries;
    bool topIsObject = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t number) override
    {
        return this->number(std::to_string(number));
    }
    bool number_unsigned(number_unsigned_t number) override
    {
        return this->number(std::to_string(number));
    }
    // Integers as written, also those past 64 bits that are read as a double (a Python integer
    // of 21 digits would lose its last ones); other numbers in their shortest form that reads
    // back the same, so a zero fraction is dropped (3.0 gives 3).
    bool number_float(number_float_t number, const string_t& written) override
    {
        if (written.find_first_of(".eE") == string_t::npos)
            return this->number(written);
        return this->number(fmt::format("{}", number));
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t& key) override
    {
        m_key = std::move(key);
        return true;
    }
    bool start_object(std::size_t) override
    {
        if (m_frames.empty()) {
            topIsObject = true;
            m_frames.push_back({-1, true});
            return true;
        }
        const Frame& parent = m_frames.back();
        if (!parent.walked || !parent.isObject()) {
            m_frames.push_back({-1, false});
            return true;
        }
        steps.push_back({parent.step, std::move(m_key)});
        m_frames.push_back({static_cast<int>(steps.size()) - 1, true});
        return true;
    }
    bool end_object() override
    {
        m_frames.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        m_frames.push_back({kArray, false});
        return true;
    }
    bool end_array() override
    {
        m_frames.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return false;
    }

private:
    static constexpr int kArray = -2;

    struct Frame {
        int step = -1;       // the object's own name; -1 for the top, kArray for an array
        bool walked = false; // reached through objects alone
        bool isObject() const { return step != kArray; }
    };

    bool number(std::string text)
    {
        const std::size_t place = m_numbers++;
        if (m_nextBeyond < m_beyond.size() && m_beyond[m_nextBeyond].first == place)
            text = m_beyond[m_nextBeyond++].second;
        if (m_frames.empty() || !m_frames.back().walked || !m_frames.back().isObject())
            return true;
        steps.push_back({m_frames.back().step, std::move(m_key)});
        entries.push_back({static_cast<int>(steps.size()) - 1, std::move(text)});
        return true;
    }

    const std::vector<std::pair<std::size_t, std::string>>& m_beyond;
    std::vector<Frame> m_frames;
    std::string m_key;
    std::size_t m_numbers = 0;
    std::size_t m_nextBeyond = 0;
};

} // namespace

std::optional<std::string> ExperimentTree::resultSummary(const Run& run)
{
    if (!run.result)
        return std::nullopt;
    const std::string& text = *run.result;
    // A number beyond a double's range, which JSON allows and a result may hold, is read through
    // a stand-in and shown as written.
    const JSONStandIns standIns = jsonWithStandIns(text);
    NumberWalk walk(standIns.beyond);
    if (!Ordered::sax_parse(standIns.text, &walk) || !walk.topIsObject)
        return std::nullopt;
    const std::vector<Step>& steps = walk.steps;
    const std::vector<Entry>& entries = walk.entries;
    if (entries.empty())
        return std::nullopt;

    const Entry* chosen = nullptr;
    std::optional<std::size_t> chosenAt;
    std::unordered_map<std::string_view, std::optional<std::size_t>> places;
    for (const Entry& entry : entries) {
        const std::string& key = steps[entry.step].key;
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
        names.push_back(&steps[step].key);
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += (it == names.rbegin() ? "" : ".") + **it;
    return path + " " + chosen->text;
}

} // namespace tollin
