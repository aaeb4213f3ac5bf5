#pragma once

#include <random>
#include <string>
#include <utility>
#include <vector>

// Words drawn from a Zipf-like distribution over a synthetic vocabulary, as in real text: a few
// words are everywhere, most are rare. The benchmarks of searches fill their stores with them.
class ZipfWords {
public:
    // The most common ranks may be given real words, so that queries read as a person's would.
    explicit ZipfWords(std::vector<std::string> leading = {}) : m_leading(std::move(leading))
    {
        std::vector<double> weights;
        for (int i = 0; i < kSize; ++i)
            weights.push_back(1.0 / (i + 1));
        m_distribution = std::discrete_distribution<int>(weights.begin(), weights.end());
    }

    // The synthetic word of a rank: pronounceable, distinct, and never a prefix of another
    // word's first token.
    static std::string syllableWord(int rank)
    {
        static const char* const syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po",
                                                "de", "gu", "ba", "ve", "zo", "fi", "hu", "ja"};
        std::string text;
        for (int n = rank + 1; n > 0; n /= 16)
            text += syllables[n % 16];
        return text + "x";
    }

    std::string word(int rank) const
    {
        return rank < static_cast<int>(m_leading.size()) ? m_leading[rank] : syllableWord(rank);
    }
    std::string next(std::mt19937& random) { return word(m_distribution(random)); }

private:
    static constexpr int kSize = 20'000;
    std::vector<std::string> m_leading;
    std::discrete_distribution<int> m_distribution;
};
