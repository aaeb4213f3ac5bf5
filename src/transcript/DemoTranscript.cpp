/*
 * Builds made-up transcript items from a single 64-bit generator state. items starts the state at
 * the seed and hands it by reference through kind, markdown and sentence down to next, so each
 * draw depends on how many came before it. Adding, dropping or reordering a draw therefore changes
 * everything after it for the same seed. Sentences are runs of neighbouring words from the fixed
 * sample text.
 */
#include "DemoTranscript.h"

#include "Time.h"

#include <array>
#include <cctype>

namespace tollin {

namespace {

constexpr std::string_view kSampleText =
    "the run measured accuracy on the held out split and the loss fell steadily after warmup we "
    "branch a child from the baseline because the learning rate result is frozen now tokens per "
    "second doubled once the batch fit in memory on one device and nothing else changed the "
    "checkpoint lives on the volume beside the tokenizer and its config evaluation reads the "
    "result file rather than the log so the number is the run's own";

struct DemoTool {
    std::string_view title;
    ToolKind kind;
};

// Tools are drawn by index, so a new entry or another order changes what a seed gives.
constexpr std::array<DemoTool, 7> kTools = {{
    {"Read README.md", ToolKind::read},
    {"Edit train.py", ToolKind::edit},
    {"Run uv run --locked train.py", ToolKind::execute},
    {"Search for learning_rate", ToolKind::search},
    {"Fetch arxiv.org/abs/2406.01234", ToolKind::fetch},
    {"Read configs/base.toml", ToolKind::read},
    {"Think", ToolKind::think},
}};

constexpr std::array<std::string_view, 3> kPlanStatuses = {"completed", "in_progress", "pending"};

// Every turn of the demo ended at 2026-10-19 08:53:20 UTC.
constexpr double kEndedAt = 1792400000.0 - kSeconds1970To2001;

} // namespace

const std::vector<std::string_view>& DemoTranscript::words()
{
    // Split once, on the first call. The views point into the sample text, which lives as long as
    // the program.
    static const std::vector<std::string_view> words = [] {
        std::vector<std::string_view> split;
        std::string_view rest = kSampleText;
        while (!rest.empty()) {
            std::size_t space = rest.find(' ');
            // At the last word find gives npos, and substr then takes all that is left.
            std::string_view word = rest.substr(0, space);
            if (!word.empty())
                split.push_back(word);
            rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
        }
        return split;
    }();
    return words;
}

std::uint64_t DemoTranscript::next(std::uint64_t& state)
{
    // Unsigned arithmetic wraps at 64 bits, which these steps rely on. Only this addition is kept
    // in the state; the mixing below works on a copy.
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t DemoTranscript::intBelow(std::uint64_t bound, std::uint64_t& state)
{
    // The bound must not be zero; the result runs from 0 to bound - 1.
    return next(state) % bound;
}

std::string DemoTranscript::sentence(std::uint64_t& state)
{
    const auto& vocabulary = words();
    // Takes 8 to 19 words. With 19, the start is at most 56 and the last index 74, inside the 76
    // words.
    std::size_t n = next(state) % 12 + 8;
    std::size_t start = intBelow(vocabulary.size() - n, state);
    std::string text;
    for (std::size_t i = start; i < start + n; ++i) {
        if (i > start)
            text += ' ';
        text += vocabulary[i];
    }
    // At least 8 words were added, so there is a first character. toupper is undefined for
    // negative values, hence the cast.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    text += '.';
    return text;
}

std::string DemoTranscript::markdown(std::uint64_t& state)
{
    std::string text;
    std::uint64_t blocks = next(state) % 20 + 1;
    for (std::uint64_t j = 0; j < blocks; ++j) {
        // Both numbers are drawn for every block, whichever kind it becomes: k picks the kind and
        // d the size.
        std::uint64_t k = next(state) & 7;
        std::uint64_t d = next(state);
        if (j > 0)
            text += "\n\n";
        if (k == 1) {
            // Two to four items: a d of 5 leaves 2 and gives 4.
            for (std::uint64_t item = 0; item < d % 3 + 2; ++item) {
                if (item > 0)
                    text += '\n';
                text += "- " + sentence(state);
            }
        } else if (k == 0 && j > 0) {
            // A code block never opens the text, as a k of 0 in the first block makes a paragraph.
            // It has 3 to 10 lines, each ending in at most 30 characters of a sentence.
            text += "```swift\n";
            for (std::uint64_t m = 0; m < (d & 7) + 3; ++m) {
                std::string line = std::to_string(m);
                text += "let step" + line + " = model.forward(batch[" + line + "]) // " +
                        sentence(state).substr(0, 30) + "\n";
            }
            text += "```";
        } else {
            // Two sentences for an even d, three for an odd one.
            for (std::uint64_t s = 0; s < 2 + (d & 1); ++s) {
                if (s > 0)
                    text += ' ';
                text += sentence(state);
            }
            text += " See `train.py` and **the frozen node**.";
        }
    }
    return text;
}

TranscriptItem::Kind DemoTranscript::kind(std::uint64_t& state)
{
    // Of the ten values, 0 to 6 give a user, turn-end or agent item, 7 and 8 a tool call, and 9 a
    // plan.
    std::uint64_t r = next(state) % 10;
    if (r <= 6) {
        // The text is drawn before the choice, so a user item drops it, yet its draws still move
        // the state on.
        std::string text = markdown(state);
        std::uint64_t s = next(state) % 7;
        if (s == 0)
            return TranscriptItem::User{sentence(state)};
        if (s == 1) {
            // From 4 to 93 seconds.
            auto seconds = static_cast<std::int64_t>(next(state) % 90 + 4);
            return TranscriptItem::TurnEnd{seconds, kEndedAt, std::move(text)};
        }
        return TranscriptItem::Agent{std::move(text)};
    }
    if (r <= 8) {
        const DemoTool& tool = kTools[next(state) % kTools.size()];
        bool failed = next(state) % 12 == 0;
        return TranscriptItem::Tool{std::string(tool.title), tool.kind,
                                    failed ? ToolCallStatus::failed : ToolCallStatus::completed};
    }
    std::uint64_t p = next(state);
    std::vector<PlanEntry> entries;
    // Two to five entries, each drawing its content before its status.
    for (std::uint64_t e = 0; e < (p & 3) + 2; ++e) {
        std::string content = sentence(state);
        std::string status(kPlanStatuses[next(state) % kPlanStatuses.size()]);
        entries.push_back(PlanEntry{std::move(content), std::move(status), "medium"});
    }
    return TranscriptItem::Plan{std::move(entries)};
}

std::vector<TranscriptItem> DemoTranscript::items(std::size_t count, std::uint64_t seed)
{
    std::vector<TranscriptItem> items;
    items.reserve(count);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < count; ++i)
        items.emplace_back("demo-" + std::to_string(i), kind(state), 0);
    return items;
}

} // namespace tollin
