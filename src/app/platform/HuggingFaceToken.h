#pragma once

#include <QFuture>
#include <QString>

#include <chrono>
#include <string>

namespace tollin {

// Asks Hugging Face whose a token is, before the application keeps it. Keeps nothing itself.
class HuggingFaceToken {
public:
    struct Outcome {
        enum class Kind {
            signedIn,   // accepted; `name` is the account's
            rejected,   // Hugging Face answered that the token is not valid
            unreachable // no usable answer
        };
        Kind kind = Kind::unreachable;
        std::string name;

        bool operator==(const Outcome&) const = default;
    };

    // The site: TOLLIN_HUGGINGFACE_URL (when set and not empty) or Hugging Face's own address,
    // without a trailing slash.
    static std::string siteURL();
    // The account endpoint: the site followed by "/api/whoami-v2".
    static std::string whoamiURL();

    // Sends the token as it stands (surrounding spaces too) and sorts the answer. A token holding
    // a control character is never sent, since a line break would end the header it travels in
    // and start another of the token's choosing; it is rejected. A redirect is not followed: it
    // is no answer about the token. Blocks its thread; every failure is an outcome.
    static Outcome checkNow(const std::string& token,
                            std::chrono::seconds idleTimeout = std::chrono::seconds(10));

    // The same on a worker thread, for the main thread to await.
    static QFuture<Outcome> check(const QString& token,
                                  std::chrono::seconds idleTimeout = std::chrono::seconds(10));
};

} // namespace tollin
